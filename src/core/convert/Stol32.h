#pragma once

// Signed 32-bit text-to-integer conversion in base 10 with the behaviour of a 32-bit std::stol:
// leading blanks and a sign are accepted and the number ends at the first non-digit. Raises
// std::invalid_argument "invalid stol argument" without digits and std::out_of_range
// "stol argument out of range" beyond the 32-bit range. When given, *position receives the index
// after the last character used.

#include <cstddef>
#include <cstdint>
#include <string>

std::int32_t Stol32(const std::string& text, std::size_t* position = nullptr);
