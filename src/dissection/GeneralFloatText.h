#pragma once

// The MAP text of a floating number: general notation with the given significant digits (printf's
// %.<precision>g), "nan" and "inf" with their sign.

#include <string_view>

std::string_view GeneralFloatText(double value, int precision, char (&buffer)[32]);
