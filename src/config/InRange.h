#pragma once

// Inclusive range tests shared by the XML readers.

#include <cstdint>

inline bool InRange(std::int32_t value, std::int32_t low, std::int32_t high) { return low <= value && value <= high; }
inline bool InRange(std::uint32_t value, std::uint32_t low, std::uint32_t high) { return low <= value && value <= high; }
