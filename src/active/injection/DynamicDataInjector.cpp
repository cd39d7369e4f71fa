/*
 * Walks a dynamic-data sample and its column list in step, filling members from JSON input. The
 * constructor may flatten the input into the unused set, then starts InjectRecursive at the
 * "SampleData" root with the cursor at column 1. Afterwards it raises, listing every key never
 * consumed. InjectStructure takes members by position from 1, and each member moves the cursor
 * past exactly its own columns. Any cursor move that misses the column layout makes later members
 * read the wrong column. Member errors are rewrapped with the member number and field path.
 */
#include "active/injection/DynamicDataInjector.h"

#include <stdexcept>
#include <utility>

#include "active/injection/InjectionSupport.h"
#include "core/convert/JsonConversions.h"
#include "core/log/EngineLog.h"

using mw::DynamicData;
using mw::TypeKind;

namespace {

constexpr const char* kRoot = "SampleData";

// Sequences of these numbers given as JSON arrays are stored at once.
bool IsBulkSequenceElement(TypeKind kind) {
    // Booleans and 8-bit characters are excluded, so their sequences fall through to the
    // per-element recursive path.
    return mw::IsPrimitive(kind) && kind != TypeKind::BOOLEAN && kind != TypeKind::CHAR8;
}

}  // namespace

DynamicDataInjector::DynamicDataInjector(DynamicData& sample, nlohmann::json in, const ColumnList& typeColumns,
                                         std::shared_ptr<InternalEngineConfiguration> engineConfiguration,
                                         bool validateUnused, bool inputFromMap)
    : columns(typeColumns),
      configuration(std::move(engineConfiguration)),
      validateUnusedFields(validateUnused),
      input(std::move(in)),
      fromMap(inputFromMap) {
    // An empty input leaves the unused set empty, so nothing can be reported. A non-empty one such
    // as {"SampleData":{"x":1}} flattens to the key "/SampleData/x".
    if (validateUnusedFields && !injection::IsEmptyValue(input)) unused = input.flatten();
    InjectRecursive(sample, kRoot, injection::Member(&input, kRoot));
    if (validateUnusedFields && !unused.empty()) {
        std::string message = "User provided input includes unused fields: ";
        // Each leftover key is listed with its separator, for example "/SampleData/extra ; ".
        for (const auto& entry : unused.items()) message += entry.key() + " ; ";
        throw std::runtime_error(message);
    }
}

const Column& DynamicDataInjector::At(std::size_t index) const {
    // Throws instead of indexing past the end, so a cursor overrun becomes an error that
    // InjectStructure rewraps.
    if (index >= columns.size())
        throw std::out_of_range("column index " + std::to_string(index) + " out of range (" +
                                std::to_string(columns.size()) + " columns)");
    return *columns[index];
}

void DynamicDataInjector::SkipDeeperColumns(std::int32_t level) {
    while (cursor < columns.size() && columns[cursor]->level > level) ++cursor;
}

void DynamicDataInjector::SkipBaseHeaders() {
    // One header column per level of inheritance follows a structure's own header, at its level.
    while (cursor < columns.size() && LastConsumedColumn().baseType) ++cursor;
}

void DynamicDataInjector::SkipMemberColumns() {
    // The level is read before moving, so the deeper skip stops at this member's next sibling.
    const std::int32_t level = At(cursor).level;
    ++cursor;
    SkipBaseHeaders();
    SkipDeeperColumns(level);
}

void DynamicDataInjector::Consume(const std::string& path) {
    // Erasing an absent key is a no-op in nlohmann::json, so a path consumed twice does no harm.
    if (validateUnusedFields) unused.erase(FieldPathToJsonPointer(path));
}

void DynamicDataInjector::InjectRecursive(DynamicData& data, const std::string& path, const Json* value) {
    // Running out of columns ends the walk quietly, and the rest of the sample keeps its defaults.
    if (AtEnd()) return;
    const TypeKind kind = data.Kind();
    switch (kind) {
    case TypeKind::STRUCTURE: InjectStructure(data, path, value); return;
    case TypeKind::UNION: InjectUnion(data, path, value); return;
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE: InjectCollection(data, path, value); return;
    // These kinds are logged and skipped without moving the cursor.
    case TypeKind::ENUMERATION: VT_LOG(Velorin::trace, "TOP LEVEL ENUMERATION_TYPE N/A"); return;
    case TypeKind::ALIAS: VT_LOG(Velorin::trace, "TOP LEVEL ALIAS_TYPE N/A"); return;
    case TypeKind::STRING: VT_LOG(Velorin::trace, "TOP LEVEL STRING_TYPE N/A"); return;
    case TypeKind::WSTRING: VT_LOG(Velorin::trace, "TOP LEVEL WSTRING_TYPE N/A"); return;
    default:
        if (mw::IsPrimitive(kind)) VT_LOG(Velorin::trace, "TOP LEVEL PRIMITIVE_TYPE N/A");
        return;
    }
}

void DynamicDataInjector::InjectStructure(DynamicData& data, const std::string& path, const Json* value) {
    SkipBaseHeaders();
    // The loop also ends when the columns run out. The input key comes from the column's name,
    // while the member is chosen by position n.
    const auto count = static_cast<std::uint32_t>(data.Type().AllMembers().size());
    for (std::uint32_t n = 1; n <= count && !AtEnd(); ++n) {
        const Column& column = At(cursor);
        const std::string memberPath = path + "." + column.name;
        try {
            InjectStructureMember(data, n, column, memberPath, injection::Member(value, column.name));
        } catch (const std::exception& e) {
            throw std::runtime_error("Error injecting structure member #" + std::to_string(n) + " field '" +
                                     memberPath + "': " + e.what());
        }
    }
}

void DynamicDataInjector::InjectStructureMember(DynamicData& data, std::uint32_t position, const Column& column,
                                                const std::string& path, const Json* value) {
    const mw::MemberRef member = mw::AtPosition(position);
    const TypeKind kind = data.MemberKind(member);
    if (injection::IsSimpleKind(kind)) {
        // An absent value still moves the cursor past this simple member's single column.
        if (value == nullptr) {
            VT_LOG(Velorin::trace, "no value provided for field: " + column.longMemberName +
                                       " . Assigning default/null value");
            ++cursor;
            return;
        }
        const std::string text = JsonScalarToString(*value, path);
        injection::CheckNonEmptyInput(text, path, kind);
        InjectSimpleMember(data, member, column, kind, text, path);
        Consume(path);
        return;
    }
    // Map input always takes the per-element path, because its values are texts, not JSON arrays.
    if (kind == TypeKind::SEQUENCE && !fromMap) {
        const TypeKind elementKind = mw::ResolveType(data.MemberType(member).ElementType().get())->Kind();
        if (IsBulkSequenceElement(elementKind)) {
            // The cursor moves past the sequence's own column before the whole array is stored.
            ++cursor;
            InjectPrimitiveTypeSequenceElement(data, member, elementKind, path, column, value);
            return;
        }
    }
    // An optional member the input leaves out (or gives as null) stays unset: filling it would send
    // a member the caller never gave.
    if (data.Type().AllMembers()[position - 1].isOptional && (value == nullptr || value->is_null())) {
        // An explicit null counts as consumed so that validation does not report it; an absent
        // value has no key to erase.
        if (value != nullptr) Consume(path);
        SkipMemberColumns();
        return;
    }
    ++cursor;
    // The nested member is filled in place, starting from the column just after this member's
    // header.
    InjectRecursive(data.Loan(member), path, value);
    // Nested columns the recursion left unread are skipped, so the next member starts on its own
    // column.
    SkipDeeperColumns(column.level);
    // nlohmann flatten records an empty object or array as one null entry under its own path, and
    // only this consume removes it.
    if (value != nullptr && injection::IsEmptyValue(*value)) Consume(path);
}
