#pragma once

#include <cstdint>

// The name of an RTPS sub-message kind as log lines print it; "" for a kind without one.
const char* SubmessageKindName(std::uint8_t kind);
