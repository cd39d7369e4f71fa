#pragma once

#include <string>

// The library's version text: its four numbers joined by full stops.
const std::string& EngineVersion();
