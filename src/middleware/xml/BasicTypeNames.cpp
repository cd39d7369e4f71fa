/*
 * Maps the basic type names of DDS-XML type files to type kinds by a linear scan of a fixed table,
 * and builds the matching DynamicType, with strings and wide strings unbounded.
 */
#include "middleware/xml/BasicTypeNames.h"

#include <array>
#include <utility>

namespace mw {

namespace {

// Several spellings share a kind, as "byte", "octet", "uint8" and "int8" all give BYTE; each name
// appears once, so the first match is the only one.
constexpr std::array<std::pair<std::string_view, TypeKind>, 30> kBasicNames{{
    {"boolean", TypeKind::BOOLEAN}, {"byte", TypeKind::BYTE},           {"octet", TypeKind::BYTE},
    {"uint8", TypeKind::BYTE},      {"int8", TypeKind::BYTE},           {"int16", TypeKind::INT16},
    {"short", TypeKind::INT16},     {"uint16", TypeKind::UINT16},       {"unsignedShort", TypeKind::UINT16},
    {"int32", TypeKind::INT32},     {"long", TypeKind::INT32},          {"char32", TypeKind::INT32},
    {"uint32", TypeKind::UINT32},   {"unsignedLong", TypeKind::UINT32}, {"int64", TypeKind::INT64},
    {"longLong", TypeKind::INT64},  {"uint64", TypeKind::UINT64},       {"unsignedLongLong", TypeKind::UINT64},
    {"float32", TypeKind::FLOAT32}, {"float", TypeKind::FLOAT32},       {"float64", TypeKind::FLOAT64},
    {"double", TypeKind::FLOAT64},  {"float128", TypeKind::FLOAT128},   {"longDouble", TypeKind::FLOAT128},
    {"char8", TypeKind::CHAR8},     {"char", TypeKind::CHAR8},          {"char16", TypeKind::CHAR16},
    {"wchar", TypeKind::CHAR16},    {"string", TypeKind::STRING},       {"wstring", TypeKind::WSTRING},
}};

}  // namespace

std::optional<TypeKind> BasicTypeKind(std::string_view name) {
    for (const auto& [basicName, kind] : kBasicNames)
        if (basicName == name) return kind;
    return std::nullopt;
}

// String and wide string kinds go to their own factories with the default unbounded bound; every
// other kind in the table is built as a primitive.
DynamicTypePtr BasicType(std::string_view name) {
    const auto kind = BasicTypeKind(name);
    if (!kind) return nullptr;
    if (*kind == TypeKind::STRING) return DynamicType::String();
    if (*kind == TypeKind::WSTRING) return DynamicType::WString();
    return DynamicType::Primitive(*kind);
}

}  // namespace mw
