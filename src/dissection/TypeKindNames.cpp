/*
 * Maps DDS type kind codes to three names through one constant table: the column kind name used by
 * the type walk, the exported element kind, and that kind's text. Each lookup scans the table for
 * the code. When the code is absent it falls back to an empty column name, ElementTypeKind::NONE
 * or "NONE".
 */
#include "dissection/TypeKindNames.h"

#include <array>
#include <utility>

using mw::TypeKind;
using Velorin::ElementTypeKind;

namespace {

// One row per supported kind. columnName is empty for every kind that is not a primitive.
struct KindEntry {
    TypeKind kind;
    const char* columnName;
    ElementTypeKind elementKind;
    const char* elementName;
};

// The table has twenty rows. A kind not listed, such as an alias, takes every fallback. Adding a
// kind means adding a row and raising the array size to match.
constexpr std::array<KindEntry, 20> kKinds = {{
    {TypeKind::BOOLEAN, "DDS_Boolean", ElementTypeKind::BOOLEAN, "BOOLEAN"},
    {TypeKind::BYTE, "DDS_Octet", ElementTypeKind::UINT_8, "UINT_8"},
    {TypeKind::INT16, "DDS_Short", ElementTypeKind::INT_16, "INT_16"},
    {TypeKind::UINT16, "DDS_UnsignedShort", ElementTypeKind::UINT_16, "UINT_16"},
    {TypeKind::INT32, "DDS_Long", ElementTypeKind::INT_32, "INT_32"},
    {TypeKind::UINT32, "DDS_UnsignedLong", ElementTypeKind::UINT_32, "UINT_32"},
    {TypeKind::INT64, "DDS_LongLong", ElementTypeKind::INT_64, "INT_64"},
    {TypeKind::UINT64, "DDS_UnsignedLongLong", ElementTypeKind::UINT_64, "UINT_64"},
    {TypeKind::FLOAT32, "DDS_Float", ElementTypeKind::FLOAT_32, "FLOAT_32"},
    {TypeKind::FLOAT64, "DDS_Double", ElementTypeKind::FLOAT_64, "FLOAT_64"},
    {TypeKind::FLOAT128, "DDS_LongDouble", ElementTypeKind::FLOAT_128, "FLOAT_128"},
    {TypeKind::CHAR8, "DDS_Char", ElementTypeKind::CHAR_8, "CHAR_8"},
    {TypeKind::CHAR16, "DDS_Wchar", ElementTypeKind::CHAR_16, "CHAR_16"},
    {TypeKind::ENUMERATION, "", ElementTypeKind::ENUMERATION, "ENUMERATION"},
    {TypeKind::ARRAY, "", ElementTypeKind::ARRAY, "ARRAY"},
    {TypeKind::SEQUENCE, "", ElementTypeKind::SEQUENCE, "SEQUENCE"},
    {TypeKind::STRING, "", ElementTypeKind::STRING, "STRING"},
    {TypeKind::WSTRING, "", ElementTypeKind::WSTRING, "WSTRING"},
    {TypeKind::UNION, "", ElementTypeKind::UNION, "UNION"},
    {TypeKind::STRUCTURE, "", ElementTypeKind::STRUCTURE, "STRUCTURE"},
}};

// Linear search in table order. The first matching row wins, so a duplicated kind would hide its
// later rows.
const KindEntry* Find(std::int32_t code) {
    for (const auto& e : kKinds)
        if (static_cast<std::int32_t>(e.kind) == code) return &e;
    return nullptr;
}

}  // namespace

const char* ColumnKindName(TypeKind kind) {
    const KindEntry* e = Find(static_cast<std::int32_t>(kind));
    return e ? e->columnName : "";
}

ElementTypeKind TypeKindToElementTypeKind(std::int32_t typeKind) {
    const KindEntry* e = Find(typeKind);
    return e ? e->elementKind : ElementTypeKind::NONE;
}

std::string TypeKindToName(std::int32_t typeKind) {
    const KindEntry* e = Find(typeKind);
    return e ? e->elementName : "NONE";
}
