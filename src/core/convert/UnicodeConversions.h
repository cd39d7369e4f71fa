#pragma once

// UTF-16 <-> UTF-8. Neither fails: every malformed unit or byte sequence becomes U+FFFD.

#include <string>
#include <string_view>

std::string Utf16ToUtf8(std::u16string_view units);
std::u16string Utf8ToUtf16(std::string_view text);
