#pragma once

// One entry of a flattened type: the type walk turns a DDS type into an ordered list of columns, one
// for every header (structure, union, array, sequence) and one for every value slot. The data walk,
// type introspection and message injection read them; nothing changes a column once its type
// processor is built.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Velorin/Enumerator.h"
#include "middleware/types/DynamicType.h"

// Documentation of one member, structure, union or typedef as the type files give it.
struct MemberMetadata {
    std::string userComment;
    std::string min;
    std::string max;
    std::string unit;
    std::string defaultValue;
    bool isOptional = false;
    std::string nonBasicTypeName;
    bool isLeaf = true;
    std::int32_t typeKind = 0;
};

// One member of a union, as listed on the union's discriminator column.
struct UnionMemberRecord {
    std::string userComment;
    std::optional<mw::DynamicTypePtr> memberType;
    std::string name;
    std::vector<std::int32_t> labels;
};

struct Column {
    std::string sequenceName;
    std::optional<std::map<std::int32_t, UnionMemberRecord>> unionMembers;
    std::optional<std::map<std::int32_t, std::int32_t>> labelToMemberId;
    // Discriminator columns of a union with a default case: the member a value without label selects.
    std::optional<std::int32_t> defaultMemberId;
    std::vector<std::int32_t> unionLabels;
    std::optional<std::string> dataTypeName;
    std::int32_t memoryByteSize = 0;
    std::set<std::int64_t> labelSet;
    std::optional<mw::DynamicTypePtr> baseType;
    std::optional<MemberMetadata> metadata;
    std::map<std::int32_t, Velorin::Enumerator> enumerators;
    Velorin::Enumerator firstEnumerator;
    bool isUnbounded = false;
    std::int32_t networkByteSize = 0;
    std::int32_t typeKind = 0;
    bool isKey = false;
    bool isOptional = false;
    bool isMetadata = false;
    std::vector<std::string> nestedName;
    std::int32_t id = 0;
    std::vector<std::int32_t> nestedIds;
    mw::DynamicTypePtr dynamicType;
    std::string longMemberName;
    std::string plainLongMemberName;
    std::string sequenceNotation;
    std::string unionMarker;
    std::optional<std::int32_t> length;
    std::optional<mw::DynamicTypePtr> contentType;
    std::int32_t level = 1;
    std::string typeKindName;
    std::string name;
    // The name as a JSON member key (JsonMemberKey: comma, key, colon), made once with the type
    // processor; empty on columns made elsewhere, whose key is written from the name.
    std::string jsonKey;
};

using ColumnPtr = std::shared_ptr<Column>;
using ColumnList = std::vector<ColumnPtr>;
// Shared read-only once built: every sample of the type refers to it.
using SharedColumnList = std::shared_ptr<const ColumnList>;

// Moving over a type's column list, the same for every walk over it.
// The column at the index; std::out_of_range past the end.
const Column& ColumnAtIndex(const ColumnList& columns, std::uint32_t index);
// The first index from `index` on whose column is no deeper than `level`.
std::uint32_t SkipDeeperColumns(const ColumnList& columns, std::uint32_t index, std::uint32_t level);
// The index after the column at `index`, its base headers and every column below it.
std::uint32_t SkipColumnSubtree(const ColumnList& columns, std::uint32_t index);
// Appends the path template with its "[i]" placeholders filled from the index list, outermost first;
// placeholders left over stay "[i]".
void AppendResolvedPath(std::string& out, const std::string& pathTemplate, const std::vector<std::int32_t>& indexes);

// The column's nestedName joined into longMemberName ("a.b", "arr[3]", "u.{_d=1}x") and
// plainLongMemberName (markers of one non-negative label removed).
void BuildLongMemberName(Column& column);

// Reading a column field that the column does not have.
class PreconditionNotMetError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Reads an engaged optional; an empty one fails with "uninitialized optional value".
template <class T> const T& ValueOf(const std::optional<T>& value) {
    if (!value) throw PreconditionNotMetError("uninitialized optional value");
    return *value;
}
