/*
 * Builds the flat column list of a dynamic type, depth first and in pre-order, with the same order
 * the data walk later reads: each composite appends a header column and then its members' columns
 * one level deeper. Arrays are unrolled element by element, unless they are written as one text.
 * Sequences get a single element template. Unions get a header, a discriminator column carrying
 * the label maps, then every member's columns. Type-file metadata and comments are attached when a
 * key is found, with warnings for missing entries outside the built-in layouts.
 */
#include "dissection/DynamicTypeDissector.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/SizeArithmetic.h"
#include "dissection/TypeFilesMetadata.h"
#include "dissection/TypeKindNames.h"

using mw::DynamicTypePtr;
using mw::TypeKind;

namespace {

// Prefix of every log line written by the walk.
constexpr const char* kWhere = "DynamicTypeDissector::DissectDynamicTypeRecursive  ";

// Built-in layouts: their members are not documented in any type file.
constexpr std::array<std::string_view, 7> kBuiltinStructs = {
    "PassiveMetadataStruct", "SampleInfoStruct",         "CommonMetadataStruct", "IPHeaderStruct",
    "UDPHeaderStruct",       "ParticipantDiscoveryType", "EndpointDiscoveryType"};
constexpr std::array<std::string_view, 3> kBuiltinEnums = {"SampleStateKind", "ViewStateKind", "InstanceStateKind"};

bool IsBuiltinStruct(std::string_view name) {
    return std::find(kBuiltinStructs.begin(), kBuiltinStructs.end(), name) != kBuiltinStructs.end();
}

// A substring match, so a member key such as "SampleInfoStruct.x", or one whose member name
// contains a built-in name, raises no warning.
bool MentionsBuiltinStruct(std::string_view key) {
    return std::any_of(kBuiltinStructs.begin(), kBuiltinStructs.end(),
                       [&](std::string_view n) { return key.find(n) != std::string_view::npos; });
}

std::int32_t Code(TypeKind kind) { return static_cast<std::int32_t>(kind); }

// With flat 5 and dims {2,3}: the last dimension gives 5 % 3 = 2 and leaves 1, the first gives 1 %
// 2 = 1, so the item is "[1][2]".
std::string IndexItem(std::uint64_t flat, const std::vector<std::uint32_t>& dims) {
    // Row-major: the last dimension varies fastest.
    std::vector<std::uint64_t> idx(dims.size());
    for (std::size_t d = dims.size(); d-- > 0;) {
        idx[d] = flat % dims[d];
        flat /= dims[d];
    }
    std::string item;
    for (auto i : idx) item += "[" + std::to_string(i) + "]";
    return item;
}

}  // namespace

// Appends to the caller's list. metadata may be null, and then no metadata, enumerator or union
// comment is ever found.
struct DynamicTypeDissector::Walk {
    ColumnList& columns;
    const InternalEngineConfiguration& configuration;
    const TypeFilesMetadata* metadata;

    void Append(const Column& column) { columns.push_back(std::make_shared<Column>(column)); }

    const MemberMetadata* TypeFileEntry(const std::string& key) const {
        return metadata ? metadata->FindTypeFileMetadata(key) : nullptr;
    }

    // Each nesting step adds one to depth, so a type nested too deeply throws instead of recursing
    // without end.
    void Step(const DynamicTypePtr& type, Column c, int depth) {
        if (depth > kMaxDepth)
            throw std::runtime_error("type nesting deeper than " + std::to_string(kMaxDepth) + " levels at '" +
                                     type->Name() + "'");
        const TypeKind kind = type->Kind();
        // Kind and type are set before dispatch. For an alias they are overwritten by the aliased
        // type's step, so an alias never gets a column of its own.
        c.typeKind = Code(kind);
        c.dynamicType = type;
        if (mw::IsPrimitive(kind)) {
            c.networkByteSize = c.memoryByteSize = static_cast<std::int32_t>(mw::PrimitiveSize(kind));
            c.typeKindName = ColumnKindName(kind);
            Append(c);
            return;
        }
        switch (kind) {
        case TypeKind::STRING:
        case TypeKind::WSTRING: StringStep(*type, c); return;
        case TypeKind::ENUMERATION: EnumerationStep(*type, c); return;
        case TypeKind::ALIAS: Step(type->AliasedType(), std::move(c), depth + 1); return;
        case TypeKind::ARRAY: ArrayStep(type, std::move(c), depth); return;
        case TypeKind::SEQUENCE: SequenceStep(type, std::move(c), depth); return;
        case TypeKind::UNION: UnionStep(type, std::move(c), depth); return;
        case TypeKind::STRUCTURE: StructureStep(type, std::move(c), depth); return;
        // No column is appended; the data walk passes such kinds without moving its cursor.
        default: return;  // kinds the dissection does not show
        }
    }

    void StringStep(const mw::DynamicType& type, Column& c) {
        const std::uint32_t b = type.Bound();
        const bool wide = type.Kind() == TypeKind::WSTRING;
        const std::int64_t unit = wide ? 2 : 1;
        // Bounded sizes: a narrow bound of 10 gives 15 bytes on the network and 10 in memory, a
        // wide one 25 and 20, both saturated by SaturateSize.
        if (b == mw::kUnbounded) {
            c.networkByteSize = kMaxSize32;
            c.memoryByteSize = wide ? kMaxSize32 : static_cast<std::int32_t>(b);
        } else {
            c.networkByteSize = SaturateSize(unit * b + 5);
            c.memoryByteSize = SaturateSize(unit * b);
        }
        c.length = static_cast<std::int32_t>(b);
        c.typeKindName = wide ? "WSTRING_TYPE" : "STRING_TYPE";
        Append(c);
    }

    void EnumerationStep(const mw::DynamicType& type, Column& c) {
        c.dataTypeName = type.Name();
        c.typeKindName = "ENUMERATION_TYPE";
        c.networkByteSize = c.memoryByteSize = 4;
        const bool builtin =
            std::find(kBuiltinEnums.begin(), kBuiltinEnums.end(), type.Name()) != kBuiltinEnums.end();
        bool first = true;
        // Enumerators are keyed by value, and emplace keeps the first of any repeated value.
        // firstEnumerator is the first declared enumerator, whatever its value.
        for (const auto& e : type.Enumerators()) {
            Velorin::Enumerator en;
            en.value = e.value;
            en.name = e.name;
            const std::string key = type.Name() + "." + e.name;
            const EnumeratorMetadata* found = metadata ? metadata->FindEnumeratorMetadata(key) : nullptr;
            if (found) {
                en.userComment = found->userComment;
                en.isDefault = found->isDefault;
            } else if (!builtin) {
                VT_LOG(Velorin::warning, kWhere + key + " not found in EnumsMetadataMap");
            }
            c.enumerators.emplace(en.value, en);
            if (first) c.firstEnumerator = en;
            first = false;
        }
        Append(c);
    }

    void ArrayStep(const DynamicTypePtr& type, Column c, int depth) {
        const DynamicTypePtr& element = type->ElementType();
        const DynamicTypePtr resolved = element->Resolved();
        const auto& dims = type->Dimensions();
        const std::uint64_t total = type->TotalElementCount();

        // The header holds the total element count; the element columns below it are one level
        // deeper.
        Column h = c;
        h.networkByteSize = 4;
        h.memoryByteSize = 0;
        h.length = static_cast<std::int32_t>(total);
        h.typeKindName = "ARRAY_TYPE";
        h.isMetadata = true;
        h.contentType = resolved;
        Append(h);

        c.dynamicType = element;
        c.typeKind = Code(element->Kind());
        // Decided on the resolved element kind, as the data walk decides: an array of a typedef of char
        // is written the same way as an array of char.
        if (dims.size() == 1 && IsOneTextElement(resolved->Kind())) {
            c.level += 1;
            c.networkByteSize = c.memoryByteSize = static_cast<std::int32_t>(total);
            c.typeKind = Code(resolved->Kind());
            c.dynamicType = resolved;
            c.typeKindName = ColumnKindName(resolved->Kind());
            c.sequenceNotation += "[]";
            c.nestedName.emplace_back("[]");
            c.id = 0;
            c.nestedIds.push_back(0);
            Append(c);
            return;
        }
        // A char array of dimensions {3,8} becomes three rows, [0] to [2], each an 8-char array
        // that itself takes the one-text branch.
        if (dims.size() > 1 && resolved->Kind() == TypeKind::CHAR8 &&
            configuration.charArrayOutputFormat == Velorin::CharArrayFormat::STRING) {
            // One text per innermost row: the columns of an array of one-dimensional rows, as a
            // typedef'd char array would have them.
            UnrollElements(mw::DynamicType::Array(element, {dims.back()}), c, {dims.begin(), dims.end() - 1}, depth);
            return;
        }
        UnrollElements(element, c, dims, depth);
    }

    // One element step per element of the dimensions, unrolled in row-major order, the order in which the
    // values arrive.
    void UnrollElements(const DynamicTypePtr& element, const Column& c, const std::vector<std::uint32_t>& dims,
                        int depth) {
        // The column id is the row-major flat index, so ids run from 0 to the product of the
        // dimensions minus 1.
        std::uint64_t count = 1;
        for (const std::uint32_t d : dims) count *= d;
        for (std::uint64_t i = 0; i < count; ++i) {
            Column e = c;
            e.level += 1;
            const std::string item = IndexItem(i, dims);
            e.sequenceNotation += item;
            e.nestedName.push_back(item);
            e.id = static_cast<std::int32_t>(i);
            e.nestedIds.push_back(e.id);
            Step(element, std::move(e), depth + 1);
        }
    }

    // Char arrays under the STRING format and byte arrays under the BUFFER format are each written
    // as one text.
    bool IsOneTextElement(TypeKind kind) const {
        return (kind == TypeKind::CHAR8 && configuration.charArrayOutputFormat == Velorin::CharArrayFormat::STRING) ||
               (kind == TypeKind::BYTE && configuration.byteArrayOutputFormat == Velorin::ByteArrayFormat::BUFFER);
    }

    void SequenceStep(const DynamicTypePtr& type, Column c, int depth) {
        const DynamicTypePtr& element = type->ElementType();
        Column h = c;
        h.networkByteSize = 4;
        h.memoryByteSize = 0;
        // The header's length is the bound, and isUnbounded records that there is none.
        h.length = static_cast<std::int32_t>(type->Bound());
        h.isUnbounded = type->Bound() == mw::kUnbounded;
        h.typeKindName = "SEQUENCE_TYPE";
        h.contentType = element->Resolved();
        h.isMetadata = true;
        Append(h);

        c.typeKind = Code(element->Kind());
        c.dynamicType = element;
        c.sequenceName = c.name;
        // A single element column set, "[i]", stands for every element; the data walk rewinds its
        // cursor to reuse it for each one.
        Column e = c;
        e.level += 1;
        e.sequenceNotation += "[i]";
        e.id = 0;
        e.nestedIds.push_back(0);
        e.nestedName.emplace_back("[i]");
        Step(element, std::move(e), depth + 1);
    }

    void UnionStep(const DynamicTypePtr& type, Column c, int depth) {
        const std::string& u = type->Name();
        const auto& members = type->Members();

        Column header = c;
        header.dataTypeName = u;
        header.dynamicType = type;
        header.networkByteSize = header.memoryByteSize = 0;
        header.typeKindName = "UNION_TYPE";
        header.length = static_cast<std::int32_t>(members.size());
        header.isMetadata = true;
        if (!header.metadata) {
            if (const MemberMetadata* m = TypeFileEntry(u)) {
                header.metadata = *m;
                VT_LOG(Velorin::trace, kWhere + u + " found in TypeFilesMetadataMap");
            }
        }
        Append(header);

        // The discriminator column sits one level under the header and owns the label maps the
        // data walk reads. A label listed under two members maps to the later one, since
        // assignment overwrites.
        Column d = c;
        d.name = "discriminator";
        d.level += 1;
        d.id = 0;
        d.nestedIds.push_back(0);
        d.isOptional = false;
        d.isMetadata = false;
        d.nestedName.emplace_back("discriminator");
        // Reset so the discriminator does not inherit the metadata of the column it was copied
        // from.
        d.metadata = MemberMetadata{};
        if (const std::string* comment = UnionComment(u + ".discriminator")) d.metadata->userComment = *comment;
        std::map<std::int32_t, std::int32_t> labelToMemberId;
        std::map<std::int32_t, UnionMemberRecord> unionMembers;
        for (const auto& m : members) {
            const auto id = static_cast<std::int32_t>(m.id);
            UnionMemberRecord record;
            if (const std::string* comment = UnionComment(u + "." + m.name)) record.userComment = *comment;
            record.memberType = m.type;
            record.name = m.name;
            for (auto label : m.labels) {
                labelToMemberId[static_cast<std::int32_t>(label)] = id;
                record.labels.push_back(static_cast<std::int32_t>(label));
            }
            if (m.isDefaultLabel) d.defaultMemberId = id;
            unionMembers.emplace(id, std::move(record));
        }
        d.labelToMemberId = std::move(labelToMemberId);
        d.unionMembers = std::move(unionMembers);
        // The discriminator's type decides its column kind, enumeration or integer, which
        // WalkUnion checks to choose its writer.
        Step(type->DiscriminatorType(), std::move(d), depth + 1);

        // Member columns follow the discriminator in declaration order, the order in which
        // WalkUnion passes or walks them.
        for (const auto& m : members) {
            Column mc = c;
            mc.name = m.name;
            mc.level += 1;
            mc.isKey = mc.isOptional = mc.isMetadata = false;
            mc.dynamicType = m.type;
            const std::string key = u + "." + m.name;
            if (const MemberMetadata* found = metadata ? metadata->FindUnionMemberMetadata(key) : nullptr) {
                mc.metadata = *found;
                VT_LOG(Velorin::trace, kWhere + key + " found in UnionMembersMetadataMap");
            }
            mc.typeKind = Code(m.type->Kind());
            std::string labels;
            for (auto label : m.labels) {
                const auto l = static_cast<std::int32_t>(label);
                mc.labelSet.insert(l);
                mc.unionLabels.push_back(l);
                labels += (labels.empty() ? "" : "/") + std::to_string(l);
            }
            // Labels only: a default case adds nothing, so a default-only case has the marker "{_d=}".
            mc.unionMarker = "{_d=" + labels + "}";
            mc.nestedName.push_back(mc.unionMarker + mc.name);
            mc.id = static_cast<std::int32_t>(m.id);
            mc.nestedIds.push_back(mc.id);
            // Ensures metadata exists before a union comment is stored into it.
            if (!mc.metadata) mc.metadata = MemberMetadata{};
            if (const std::string* comment = UnionComment(key)) {
                mc.metadata->userComment = *comment;
                VT_LOG(Velorin::trace, kWhere + key + " found in m_ddsUnionCommentsMap");
            }
            Step(m.type, std::move(mc), depth + 1);
        }
    }

    const std::string* UnionComment(const std::string& key) const {
        return metadata ? metadata->FindUnionComment(key) : nullptr;
    }

    void StructureStep(const DynamicTypePtr& type, Column c, int depth) {
        const std::string& s = type->Name();
        Column header = c;
        header.dataTypeName = s;
        header.networkByteSize = header.memoryByteSize = 0;
        header.typeKindName = "STRUCTURE_TYPE";
        header.isMetadata = true;
        header.dynamicType = type;
        if (!header.metadata) {
            if (const MemberMetadata* m = TypeFileEntry(s)) {
                header.metadata = *m;
                VT_LOG(Velorin::trace, kWhere + s + " found in TypeFilesMetadataMap");
            } else if (!IsBuiltinStruct(s)) {
                VT_LOG(Velorin::warning, kWhere + s + " struct not found in TypeFilesMetadataMap");
            }
        }
        // A base keeps the derived structure's level and appends its own header and members before
        // this structure's members. header.baseType marks the chain that WalkStructure passes
        // over.
        if (const DynamicTypePtr& base = type->BaseType()) {
            Column b = c;
            b.dynamicType = base;
            b.dataTypeName = base->Name();
            b.name = base->Name();
            header.baseType = base;
            Append(header);
            Step(base, std::move(b), depth + 1);
        } else {
            Append(header);
        }

        // Each member inherits the structure's column and goes one level deeper, adding its name
        // and id to the nested path.
        for (const auto& m : type->Members()) {
            Column mc = c;
            mc.name = m.name;
            mc.isMetadata = false;
            mc.level += 1;
            mc.id = static_cast<std::int32_t>(m.id);
            mc.nestedName.push_back(m.name);
            mc.nestedIds.push_back(mc.id);
            mc.dynamicType = m.type;
            mc.isKey = m.isKey;
            mc.isOptional = m.isOptional;
            mc.typeKind = Code(m.type->Kind());
            const std::string key = s + "." + m.name;
            if (const MemberMetadata* found = TypeFileEntry(key)) {
                mc.metadata = *found;
                VT_LOG(Velorin::trace, kWhere + key + " found in TypeFilesMetadataMap");
            } else if (!MentionsBuiltinStruct(key)) {
                VT_LOG(Velorin::warning, kWhere + key + " member not found in TypeFilesMetadataMap");
            }
            Step(m.type, std::move(mc), depth + 1);
        }
    }
};

void DynamicTypeDissector::DissectDynamicType(const DynamicTypePtr& type, ColumnList& columns,
                                              const InternalEngineConfiguration& configuration,
                                              const TypeFilesMetadata* metadata) {
    // The columns are appended to what the list already holds; the root header comes first, before
    // any member column.
    if (!type) throw std::invalid_argument("no type to dissect");
    Column root;
    root.name = type->Name();
    root.isMetadata = true;
    Walk{columns, configuration, metadata}.Step(type, std::move(root), 0);
}
