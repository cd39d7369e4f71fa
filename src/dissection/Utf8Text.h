#pragma once

// Text from the wire is not trusted to be UTF-8: invalid byte sequences become U+FFFD, so the JSON
// text and the callers' strings never fail on it.

#include <string>
#include <string_view>

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// Replaces every malformed sequence in place; valid text (the common case) is left untouched.
void MakeValidUtf8(std::string& text);

// A copy of the text made valid: for the JSON, while the MAP keeps the bytes as they came.
inline std::string ValidUtf8(std::string text) {
    MakeValidUtf8(text);
    return text;
}
