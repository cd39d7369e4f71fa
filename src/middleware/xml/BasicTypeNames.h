#pragma once

// The basic type names of DDS-XML type files and the type kinds they stand for.

#include <optional>
#include <string_view>

#include "middleware/types/DynamicType.h"

namespace mw {

// Kind of a basic type name ("int32", "unsignedLong", ...); nullopt for "nonBasic" and unknown names.
// The names compare case-sensitively. "int8" maps to the octet kind, like "byte" and "uint8".
std::optional<TypeKind> BasicTypeKind(std::string_view name);

// The type of a basic name, unbounded for strings; nullptr for names that are not basic.
DynamicTypePtr BasicType(std::string_view name);

}  // namespace mw
