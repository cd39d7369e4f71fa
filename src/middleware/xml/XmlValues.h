#pragma once

// Parsing of the numeric and boolean attribute texts of DDS-XML type files.

#include <cstdint>
#include <optional>
#include <string_view>

#include "middleware/types/DynamicType.h"

namespace mw {

// Decimal or 0x-hexadecimal integer with an optional sign, nothing else around it.
std::optional<std::int64_t> ParseInteger(std::string_view text);
// "true"/"1" and "false"/"0" (the XML Schema boolean forms).
std::optional<bool> ParseXmlBoolean(std::string_view text);
// Whether an integer value fits an integral, character or boolean kind.
bool FitsKind(std::int64_t value, TypeKind kind);
// The code point of a text holding exactly one UTF-8 encoded character.
std::optional<std::uint32_t> SingleCharacter(std::string_view text);

}  // namespace mw
