/*
 * Walks one sample's dynamic data against the flat column list built for its type, writing JSON
 * text (when JSON output is on) and MAP entries while a cursor, columnIndex, moves across the
 * columns. DissectDynamicData sets up a dissector on a spare buffer and walks inside a MAP segment
 * scope, then stores the text under "SampleData". Walk dispatches by kind to the structure, union
 * and collection walkers. Members go through WalkMember, which writes scalars directly and
 * recurses into complex values through WalkComplexMember and Walk. Every walker must leave the
 * cursor just past the columns of the value it handled, present or absent, so the next value lands
 * on its own column.
 */
#include "dissection/DynamicDataDissector.h"

#include <stdexcept>

#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/OutputBuffers.h"
#include "dissection/SampleRecords.h"
#include "dissection/Utf8Text.h"

using mw::AtPosition;
using mw::ById;
using mw::DynamicData;
using mw::MemberRef;
using mw::TypeKind;

namespace {

// Kinds written as one text each; WalkCollection sends collections of these to the bulk writers,
// like collections of primitives.
bool IsTextKind(TypeKind kind) {
    return kind == TypeKind::STRING || kind == TypeKind::WSTRING || kind == TypeKind::ENUMERATION;
}

// Kinds walked by recursion; WalkMember writes nothing and moves no cursor for a kind that is in
// neither this group nor the scalar ones.
bool IsComplexKind(TypeKind kind) {
    return kind == TypeKind::STRUCTURE || kind == TypeKind::UNION || kind == TypeKind::ARRAY ||
           kind == TypeKind::SEQUENCE;
}

// Gives a text back to the thread's spare buffers however the walk ends; the walk takes the largest,
// since its size is not known before.
struct SpareText {
    // The destructor runs on exceptions too, so a failed walk still returns the buffer. After
    // DissectDynamicData swaps texts, the buffer given back is the string that was in the
    // document's slot.
    std::string text = OutputBuffers::TakeText(OutputBuffers::kLargeText);
    ~SpareText() { OutputBuffers::GiveText(std::move(text)); }
};

}  // namespace

void DynamicDataDissector::DissectDynamicData(const DynamicData& value, const std::shared_ptr<DDSSample>& sample,
                                              const std::shared_ptr<InternalEngineConfiguration>& configuration) {
    // The cursor starts at 1, one past the root's header column, which Walk reads as columnIndex -
    // 1.
    DynamicDataDissector dissector(sample, configuration);
    SpareText walked;
    dissector.json.Reset(walked.text);
    {
        // Samples of one type write the same MAP keys: a segment per column list.
        const MapSegmentScope segment(sample->outputter, dissector.columns);
        // The scope closes before Finish and before "SampleData" is placed, so an exception thrown
        // by the walk leaves the document without "SampleData".
        dissector.Walk(value, true, nullptr);
    }
    dissector.json.Finish();
    // The swap hands over the walked text without copying it; with JSON output off the writer
    // wrote nothing, so the literal null is stored instead.
    std::string& text = sample->outputter.document.Place({"SampleData"});
    if (dissector.jsonEnabled) text.swap(walked.text);
    else text = "null";
}

// Rebinds the shared writer to a fresh buffer. An empty result, as when JSON output is off,
// becomes a default Json rather than a parse error.
template <class Fn> Json DynamicDataDissector::Capture(Fn fn) {
    SpareText captured;
    json.Reset(captured.text);
    fn();
    json.Finish();
    return captured.text.empty() ? Json() : Json::parse(captured.text);
}

Json DynamicDataDissector::DissectRecursive(const DynamicData& value, bool present,
                                            const DynamicData* containingStructure) {
    return Capture([&] { Walk(value, present, containingStructure); });
}

// A cursor past the last column gives null and consumes nothing.
void DynamicDataDissector::Walk(const DynamicData& value, bool present, const DynamicData* containingStructure) {
    if (columnIndex >= ColumnCount()) {
        if (jsonEnabled) json.Null();
        return;
    }
    const TypeKind kind = value.Kind();
    switch (kind) {
    case TypeKind::STRUCTURE: return WalkStructure(value, present);
    case TypeKind::UNION: return WalkUnion(value, present);
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE: return WalkCollection(value, present, containingStructure);
    // A string, wide string, enumeration or primitive at this level is only logged: it gets a null
    // and its column is not consumed.
    case TypeKind::STRING: VT_LOG(Velorin::trace, "TOP LEVEL STRING_TYPE N/A"); break;
    case TypeKind::WSTRING: VT_LOG(Velorin::trace, "TOP LEVEL WSTRING_TYPE N/A"); break;
    case TypeKind::ENUMERATION: VT_LOG(Velorin::trace, "TOP LEVEL ENUMERATION_TYPE N/A"); break;
    default:
        if (mw::IsPrimitive(kind)) VT_LOG(Velorin::trace, "TOP LEVEL PRIMITIVE_TYPE N/A");
        break;
    }
    if (jsonEnabled) json.Null();
}

// Three tiers, cheapest first. Text that passes IsPlainJsonAscii goes out unescaped, valid UTF-8
// is escaped as usual, and anything else is first repaired on a copy by ValidUtf8.
void DynamicDataDissector::PutWireText(std::string_view text) {
    if (!jsonEnabled) return;
    if (IsPlainJsonAscii(text)) {
        json.PlainString(text);
        return;
    }
    if (IsValidUtf8(text)) {
        json.String(text);
        return;
    }
    json.String(ValidUtf8(std::string(text)));
}

void DynamicDataDissector::PutEnum(std::int32_t value, const Column& column) {
    // WriteEnum writes the MAP entry and advances the cursor even when JSON output is off, so the
    // column is consumed either way.
    std::string text = WriteEnum(value, column);
    if (!jsonEnabled) return;
    if (configuration->enumOutputFormat == Velorin::EnumFormat::VALUE) json.Int(value);
    else PutWireText(text);
}

void DynamicDataDissector::PutTextMember(const DynamicData& node, TypeKind kind, const Column& column) {
    switch (kind) {
    case TypeKind::STRING: {
        // The MAP keeps the bytes as they came; the JSON replaces what is not UTF-8.
        const std::string_view text = node.AsString();
        PutWireText(text);
        WriteString(text, column);
        return;
    }
    case TypeKind::WSTRING: {
        const std::string text = WriteWString(DynamicData::Raw::WString(node), column);
        if (!jsonEnabled) return;
        // CheckedString reports a bad text through a returned exception pointer instead of
        // throwing. Only the first one is kept for the outputter, and the walk goes on.
        std::exception_ptr invalid = json.CheckedString(text);
        if (invalid && !outputter.documentTextError) outputter.documentTextError = std::move(invalid);
        return;
    }
    // Callers pass only text kinds here, so the remaining case is ENUMERATION.
    default: return PutEnum(node.As<std::int32_t>(), column);
    }
}

void DynamicDataDissector::WalkComplexMember(const DynamicData* node, const DynamicData* containingStructure) {
    const Column& header = ColumnAt(columnIndex);
    if (node == nullptr) {
        // An absent member writes nothing: its header and every column below it are passed.
        SkipColumnSubtree();
        return;
    }
    // Stepping past the header lets the structure and collection walkers find it at columnIndex -
    // 1, and the union walker find its discriminator at columnIndex.
    ++columnIndex;
    Walk(*node, true, containingStructure);
    // Whatever form the value took, the next field starts after this member's columns.
    SkipDeeperColumns(static_cast<std::uint32_t>(header.level));
}

// With a distinct key the name is written directly. Otherwise BeginMember returns a handle that
// EndKey must close with EndMember, and the two calls must pair.
inline JsonTextWriter::Member DynamicDataDissector::BeginKey(const Column& column, bool distinctKey) {
    if (!jsonEnabled) return {};
    if (!distinctKey) return json.BeginMember(column.name, column.jsonKey);
    json.Key(column.name, column.jsonKey);
    return {};
}

inline void DynamicDataDissector::EndKey(const JsonTextWriter::Member& key, bool distinctKey) {
    if (jsonEnabled && !distinctKey) json.EndMember(key);
}

void DynamicDataDissector::WalkMember(const DynamicData* node, const Column& column, TypeKind kind,
                                      const DynamicData* containingStructure, bool distinctKey) {
    const bool primitive = mw::IsPrimitive(kind);
    const bool scalar = primitive || IsTextKind(kind);
    if (!scalar && !IsComplexKind(kind)) return;
    if (node == nullptr) {
        // An absent scalar owns exactly one column; an absent complex member owns its header and
        // every column under it.
        if (scalar) SkipColumn();
        else WalkComplexMember(nullptr, containingStructure);
        return;
    }
    const JsonTextWriter::Member key = BeginKey(column, distinctKey);
    if (primitive) PutPrimitive(*node, column, kind);
    else if (scalar) PutTextMember(*node, kind, column);
    else WalkComplexMember(node, containingStructure);
    EndKey(key, distinctKey);
}

// Base headers come before the members. For C deriving from B deriving from A, the columns run
// header C, header B, header A, A's members, B's, C's. The loop passes B and A, leaving the cursor
// on A's first member in AllMembers order.
void DynamicDataDissector::WalkStructure(const DynamicData& value, bool present) {
    // One header column per base structure follows the structure's own header.
    const Column* examined = &ColumnAt(columnIndex - 1);
    // Under the columns of the value's own type the member keys are its member names, which the type
    // keeps distinct: no key is looked for among the object's earlier ones.
    const bool distinctKeys =
        examined->dynamicType != nullptr && mw::ResolveType(examined->dynamicType.get()) == &value.Type();
    while (examined->baseType) {
        examined = &ColumnAt(columnIndex);
        ++columnIndex;
    }
    if (jsonEnabled) json.BeginObject();
    const auto& descriptors = value.Type().AllMembers();
    // One node per member, in the order of the descriptors; each knows its resolved kind.
    const auto& members = DynamicData::Raw::Children(value);
    const auto count = static_cast<std::uint32_t>(descriptors.size());
    // j counts from 1 for the error message; the loop also stops when the columns run out.
    for (std::uint32_t j = 1; j <= count && columnIndex < ColumnCount(); ++j) {
        try {
            const Column& column = *(*columns)[columnIndex];
            const DynamicData& member = members[j - 1];
            const TypeKind kind = member.Kind();
            // Only an optional member can be absent.
            const bool exists = present && (!descriptors[j - 1].isOptional || DynamicData::Raw::Present(member));
            if (exists && mw::IsPrimitive(kind)) {
                // Most members: a number under its key, written here without the general member walk.
                const JsonTextWriter::Member key = BeginKey(column, distinctKeys);
                PutPrimitive(member, column, kind);
                EndKey(key, distinctKeys);
            } else {
                WalkMember(exists ? &member : nullptr, column, kind, &value, distinctKeys);
            }
        } catch (const std::exception& e) {
            // Nested structures each add their own prefix, so the final message names the chain of
            // members from the outermost down. If the cursor ran off the end, the index and the
            // size stand in for the column name.
            const std::string where =
                columnIndex < ColumnCount()
                    ? (*columns)[columnIndex]->longMemberName
                    : "<header index " + std::to_string(columnIndex) + " >= size " + std::to_string(ColumnCount()) + ">";
            throw std::runtime_error("Error dissecting structure member #" + std::to_string(j) + " field '" + where +
                                     "': " + e.what());
        }
    }
    // A structure without any member set is null.
    if (jsonEnabled) json.EndObject(true);
}

// Expects the cursor on the discriminator column, one past the union header.
void DynamicDataDissector::WalkUnion(const DynamicData& value, bool present) {
    const Column& discriminator = ColumnAt(columnIndex);
    // A discriminator column carries both union maps; any other column here fails as a precondition.
    const auto& labelToMemberId = ValueOf(discriminator.labelToMemberId);
    ValueOf(discriminator.unionMembers);
    const auto& members = value.Type().Members();
    if (!present) {
        // Not present: the discriminator column is passed, then one subtree per member in
        // declaration order, and the value is null.
        ++columnIndex;
        for (std::size_t i = 0; i < members.size(); ++i) SkipColumnSubtree();
        if (jsonEnabled) json.Null();
        return;
    }

    bool skipMembers = false;
    std::int32_t d = 0;
    try {
        d = static_cast<std::int32_t>(value.Discriminator());
    } catch (const std::exception& e) {
        VT_LOG(Velorin::warning,
               "Erroneous union discriminator value was provided (possibly due to dispose/unregister message) for a "
               "NON-KEY field: " + discriminator.longMemberName + " - error = " + e.what() + " setting to default value");
        // With labels 3 and 7 the fallback is 3, the smallest key of the ordered map. It is still
        // written as the discriminator, but no member is walked.
        d = labelToMemberId.empty() ? 0 : labelToMemberId.begin()->first;
        skipMembers = true;
    }

    if (jsonEnabled) json.BeginObject();
    JsonTextWriter::Member key{};
    if (jsonEnabled) key = json.BeginMember(discriminator.name, discriminator.jsonKey);
    if (discriminator.typeKind == static_cast<std::int32_t>(TypeKind::ENUMERATION)) PutEnum(d, discriminator);
    else PutInteger(static_cast<std::uint32_t>(d));
    if (jsonEnabled) json.EndMember(key);

    // The label map wins, then the default member. With neither, the walk throws after the
    // discriminator is already written.
    std::int32_t selected = -1;
    if (!skipMembers) {
        auto it = labelToMemberId.find(d);
        if (it != labelToMemberId.end()) selected = it->second;
        else if (discriminator.defaultMemberId) selected = *discriminator.defaultMemberId;
        else
            throw std::runtime_error("Selected Union discriminator " + std::to_string(static_cast<std::uint32_t>(d)) +
                                     " was not found in union " + discriminator.plainLongMemberName);
    }

    // Member columns follow in declaration order.
    for (const auto& m : members) {
        // Every member that is not selected still passes its columns, so the selected member's
        // columns line up. The member kind comes from the resolved type, so an alias of a
        // primitive goes through the primitive writer.
        if (skipMembers || static_cast<std::int32_t>(m.id) != selected) {
            SkipColumnSubtree();
            continue;
        }
        const Column& column = ColumnAt(columnIndex);
        const MemberRef member = ById(m.id);
        const TypeKind kind = mw::ResolveType(m.type.get())->Kind();
        WalkMember(value.MemberExists(member) ? &value.Value(member) : nullptr, column, kind, nullptr, false);
    }
    if (jsonEnabled) json.EndObject(false);
}

void DynamicDataDissector::WalkCollection(const DynamicData& value, bool present,
                                          const DynamicData* containingStructure) {
    // The collection's header is at columnIndex - 1; its level bounds the columns that belong to
    // it.
    const Column& header = ColumnAt(columnIndex - 1);
    const auto level = static_cast<std::uint32_t>(header.level);
    if (!present) {
        SkipDeeperColumns(level);
        if (jsonEnabled) json.Null();
        return;
    }
    const bool isSequence = value.Kind() == TypeKind::SEQUENCE;
    const TypeKind elementKind = mw::ResolveType(value.Type().ElementType().get())->Kind();
    const std::uint32_t n = value.MemberCount();
    const std::uint32_t origin = columnIndex;

    // Non-empty collections of primitives or texts are written in one go by the bulk writers.
    // Empty collections take the element loop and come out as an empty array.
    if (n > 0 && (mw::IsPrimitive(elementKind) || IsTextKind(elementKind))) {
        if (elementKind == TypeKind::WSTRING) throw std::runtime_error("SEQUENCE_TYPE of WSTRING_TYPE is not supported");
        // A byte or char collection longer than blobOutputMaxSize is replaced by one marker string
        // and gets no MAP entries. With n 5000 and a maximum of 4096, the JSON is
        // ["BLOB_SIZE___5000"].
        if ((elementKind == TypeKind::BYTE || elementKind == TypeKind::CHAR8) && n > configuration->blobOutputMaxSize) {
            if (jsonEnabled) {
                json.BeginArray();
                json.String("BLOB_SIZE___" + std::to_string(n));
                json.EndArray();
            }
        } else {
            // m_sequenceIndexList gets one entry for this sequence during the bulk write and loses
            // it afterwards, so the list stays balanced.
            if (isSequence) m_sequenceIndexList.push_back(0);
            if (mw::IsPrimitive(elementKind))
                PutPrimitiveCollection(value, header, elementKind, containingStructure);
            else if (elementKind == TypeKind::STRING)
                PutStringCollection(value);
            else
                PutEnumCollection(value);
            if (isSequence) m_sequenceIndexList.pop_back();
        }
    } else {
        if (jsonEnabled) json.BeginArray();
        for (std::uint32_t i = 1; i <= n; ++i) {
            // A sequence has one set of element columns, so each element rewinds the cursor to
            // origin and reuses them, with its index i - 1 pushed. An array has unrolled columns
            // per element, so its cursor just moves on.
            if (isSequence) {
                columnIndex = origin;
                m_sequenceIndexList.push_back(static_cast<std::int32_t>(i - 1));
            }
            if (columnIndex < ColumnCount()) {
                // The element's own header level decides how far SkipDeeperColumns moves after
                // that element.
                const auto elementLevel = static_cast<std::uint32_t>((*columns)[columnIndex]->level);
                ++columnIndex;
                Walk(value.Value(AtPosition(i)), true, nullptr);
                SkipDeeperColumns(elementLevel);
            }
            if (isSequence) {
                columnIndex = origin;
                m_sequenceIndexList.pop_back();
            }
        }
        if (jsonEnabled) json.EndArray();
    }
    // Every form (element by element, in bulk, as one text) ends past the collection's columns.
    SkipDeeperColumns(level);
}
