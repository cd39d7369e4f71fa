#pragma once

#include <string>
#include <vector>

// Parts between non-overlapping occurrences of a non-empty delimiter, empty parts kept; an empty
// text gives one empty part.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter);

// A plain decimal: an optional sign, then ASCII digits with at most one "."; a one-character text
// must be a digit. No exponent, no blanks.
bool IsNumericString(const std::string& text);
