#include "dissection/DynamicDataDissector.h"

#include <stdexcept>

#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/SampleRecords.h"
#include "dissection/Utf8Text.h"

using mw::AtPosition;
using mw::ById;
using mw::DynamicData;
using mw::MemberRef;
using mw::TypeKind;

namespace {

bool IsTextKind(TypeKind kind) {
    return kind == TypeKind::STRING || kind == TypeKind::WSTRING || kind == TypeKind::ENUMERATION;
}

bool IsComplexKind(TypeKind kind) {
    return kind == TypeKind::STRUCTURE || kind == TypeKind::UNION || kind == TypeKind::ARRAY ||
           kind == TypeKind::SEQUENCE;
}

}  // namespace

void DynamicDataDissector::DissectDynamicData(const DynamicData& value, const std::shared_ptr<DDSSample>& sample,
                                              const std::shared_ptr<InternalEngineConfiguration>& configuration) {
    DynamicDataDissector dissector(sample, configuration);
    Json result = dissector.DissectRecursive(value, true, nullptr);
    Json& document = sample->outputter.sampleJson;
    if (document.is_null()) {
        // Room for "SampleData" and "SampleMetaData": growing an insertion-ordered object copies its
        // members, and "SampleData" is the whole sample.
        document = Json::object();
        document.get_ref<Json::object_t&>().reserve(2);
    }
    document["SampleData"] = std::move(result);
}

Json DynamicDataDissector::DissectRecursive(const DynamicData& value, bool present,
                                            const DynamicData* containingStructure) {
    if (columnIndex >= ColumnCount()) return nullptr;
    const TypeKind kind = value.Kind();
    switch (kind) {
    case TypeKind::STRUCTURE: return DissectStructure(value, present);
    case TypeKind::UNION: return DissectUnion(value, present);
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE: return DissectCollection(value, present, containingStructure);
    case TypeKind::STRING: VT_LOG(Velorin::trace, "TOP LEVEL STRING_TYPE N/A"); return nullptr;
    case TypeKind::WSTRING: VT_LOG(Velorin::trace, "TOP LEVEL WSTRING_TYPE N/A"); return nullptr;
    case TypeKind::ENUMERATION: VT_LOG(Velorin::trace, "TOP LEVEL ENUMERATION_TYPE N/A"); return nullptr;
    default:
        if (mw::IsPrimitive(kind)) VT_LOG(Velorin::trace, "TOP LEVEL PRIMITIVE_TYPE N/A");
        return nullptr;
    }
}

Json DynamicDataDissector::WritePrimitive(const DynamicData& holder, const MemberRef& member, const Column& column,
                                          TypeKind kind) {
    switch (kind) {
    case TypeKind::BOOLEAN: return WriteBoolean(holder.GetBoolean(member));
    case TypeKind::BYTE: return WriteUInt8(holder.GetByte(member));
    case TypeKind::INT16: return WriteInt16(holder.GetInt16(member));
    case TypeKind::UINT16: return WriteUInt16(holder.GetUInt16(member));
    case TypeKind::INT32: return WriteInt32(holder.GetInt32(member));
    case TypeKind::UINT32: return WriteUInt32(holder.GetUInt32(member));
    case TypeKind::INT64: return WriteInt64(holder.GetInt64(member));
    case TypeKind::UINT64: return WriteUInt64(holder.GetUInt64(member));
    case TypeKind::FLOAT32: return WriteFloat32(holder.GetFloat32(member));
    case TypeKind::FLOAT64: return WriteFloat64(holder.GetFloat64(member));
    case TypeKind::FLOAT128: throw std::runtime_error("FLOAT_128_TYPE N/A in" + column.longMemberName);
    case TypeKind::CHAR8: return WriteChar(holder.GetChar8(member));
    // A wide character is written as its 16-bit code unit.
    case TypeKind::CHAR16: return WriteUInt16(holder.GetUInt16(member));
    default: throw std::runtime_error("dataTypeKind not identified : " + column.longMemberName);
    }
}

Json DynamicDataDissector::WriteTextMember(const DynamicData& holder, const MemberRef& member, TypeKind kind,
                                           const Column& column) {
    switch (kind) {
    case TypeKind::STRING: {
        std::string text(holder.GetStringView(member));
        Json json = ValidUtf8(text);
        WriteString(std::move(text), column);
        return json;
    }
    case TypeKind::WSTRING: return WriteWString(holder.GetWStringView(member), column);
    default: {
        const std::int32_t value = holder.GetEnum(member);
        return EnumJson(value, WriteEnum(value, column));
    }
    }
}

Json DynamicDataDissector::DissectComplexMember(const DynamicData& holder, const MemberRef& member, bool exists,
                                                const DynamicData* containingStructure) {
    const Column& header = ColumnAt(columnIndex);
    if (!exists) {
        // An absent member writes nothing: its header and every column below it are passed.
        SkipColumnSubtree();
        return nullptr;
    }
    ++columnIndex;
    Json result = DissectRecursive(holder.Value(member), true, containingStructure);
    // Whatever form the value took, the next field starts after this member's columns.
    SkipDeeperColumns(static_cast<std::uint32_t>(header.level));
    return result;
}

void DynamicDataDissector::DissectMember(const mw::DynamicData& holder, const MemberRef& member,
                                         const Column& column, TypeKind kind, bool exists,
                                         const mw::DynamicData* containingStructure, Json& object) {
    if (mw::IsPrimitive(kind) || IsTextKind(kind)) {
        if (!exists) {
            SkipColumn();
            return;
        }
        Json field = mw::IsPrimitive(kind) ? WritePrimitive(holder, member, column, kind)
                                           : WriteTextMember(holder, member, kind, column);
        object.emplace(column.name, std::move(field));
    } else if (IsComplexKind(kind)) {
        Json field = DissectComplexMember(holder, member, exists, containingStructure);
        if (exists) object.emplace(column.name, std::move(field));
    }
}

Json DynamicDataDissector::DissectStructure(const DynamicData& value, bool present) {
    // One header column per base structure follows the structure's own header.
    const Column* examined = &ColumnAt(columnIndex - 1);
    while (examined->baseType) {
        examined = &ColumnAt(columnIndex);
        ++columnIndex;
    }
    Json object = Json::object();
    const auto& descriptors = value.Type().AllMembers();
    object.get_ref<Json::object_t&>().reserve(descriptors.size());
    const auto count = static_cast<std::uint32_t>(descriptors.size());
    for (std::uint32_t j = 1; j <= count && columnIndex < ColumnCount(); ++j) {
        try {
            const Column& column = *(*columns)[columnIndex];
            const MemberRef member = AtPosition(j);
            const mw::MemberDescriptor& descriptor = descriptors[j - 1];
            const TypeKind kind = mw::ResolveType(descriptor.type.get())->Kind();
            // Only an optional member can be absent.
            const bool exists = present && (!descriptor.isOptional || value.MemberExists(member));
            DissectMember(value, member, column, kind, exists, &value, object);
        } catch (const std::exception& e) {
            const std::string where =
                columnIndex < ColumnCount()
                    ? (*columns)[columnIndex]->longMemberName
                    : "<header index " + std::to_string(columnIndex) + " >= size " + std::to_string(ColumnCount()) + ">";
            throw std::runtime_error("Error dissecting structure member #" + std::to_string(j) + " field '" + where +
                                     "': " + e.what());
        }
    }
    // A structure without any member set is null.
    if (object.empty()) return nullptr;
    return object;
}

Json DynamicDataDissector::DissectUnion(const DynamicData& value, bool present) {
    const Column& discriminator = ColumnAt(columnIndex);
    // A discriminator column carries both union maps; any other column here fails as a precondition.
    const auto& labelToMemberId = ValueOf(discriminator.labelToMemberId);
    ValueOf(discriminator.unionMembers);
    const auto& members = value.Type().Members();
    if (!present) {
        ++columnIndex;
        for (std::size_t i = 0; i < members.size(); ++i) SkipColumnSubtree();
        return nullptr;
    }

    bool skipMembers = false;
    std::int32_t d = 0;
    try {
        d = static_cast<std::int32_t>(value.Discriminator());
    } catch (const std::exception& e) {
        VT_LOG(Velorin::warning,
               "Erroneous union discriminator value was provided (possibly due to dispose/unregister message) for a "
               "NON-KEY field: " + discriminator.longMemberName + " - error = " + e.what() + " setting to default value");
        d = labelToMemberId.empty() ? 0 : labelToMemberId.begin()->first;
        skipMembers = true;
    }

    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(2);
    if (discriminator.typeKind == static_cast<std::int32_t>(TypeKind::ENUMERATION))
        object.emplace(discriminator.name, EnumJson(d, WriteEnum(d, discriminator)));
    else
        object.emplace(discriminator.name, WriteUInt32(static_cast<std::uint32_t>(d)));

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
        if (skipMembers || static_cast<std::int32_t>(m.id) != selected) {
            SkipColumnSubtree();
            continue;
        }
        const Column& column = ColumnAt(columnIndex);
        const MemberRef member = ById(m.id);
        const TypeKind kind = mw::ResolveType(m.type.get())->Kind();
        const bool exists = value.MemberExists(member);
        DissectMember(value, member, column, kind, exists, nullptr, object);
    }
    return object;
}

Json DynamicDataDissector::DissectCollection(const DynamicData& value, bool present,
                                             const DynamicData* containingStructure) {
    const Column& header = ColumnAt(columnIndex - 1);
    const auto level = static_cast<std::uint32_t>(header.level);
    if (!present) {
        SkipDeeperColumns(level);
        return nullptr;
    }
    const bool isSequence = value.Kind() == TypeKind::SEQUENCE;
    const TypeKind elementKind = mw::ResolveType(value.Type().ElementType().get())->Kind();
    const std::uint32_t n = value.MemberCount();
    const std::uint32_t origin = columnIndex;
    Json result = Json::array();

    if (n > 0 && (mw::IsPrimitive(elementKind) || IsTextKind(elementKind))) {
        if (elementKind == TypeKind::WSTRING) throw std::runtime_error("SEQUENCE_TYPE of WSTRING_TYPE is not supported");
        if ((elementKind == TypeKind::BYTE || elementKind == TypeKind::CHAR8) && n > configuration->blobOutputMaxSize) {
            result.push_back("BLOB_SIZE___" + std::to_string(n));
        } else {
            if (isSequence) m_sequenceIndexList.push_back(0);
            if (mw::IsPrimitive(elementKind))
                result = WritePrimitiveCollection(value, header, elementKind, containingStructure);
            else if (elementKind == TypeKind::STRING)
                result = WriteStringCollection(value);
            else
                result = WriteEnumCollection(value);
            if (isSequence) m_sequenceIndexList.pop_back();
        }
    } else if (n > 0) {
        for (std::uint32_t i = 1; i <= n; ++i) {
            if (isSequence) {
                columnIndex = origin;
                m_sequenceIndexList.push_back(static_cast<std::int32_t>(i - 1));
            }
            if (columnIndex < ColumnCount()) {
                const auto elementLevel = static_cast<std::uint32_t>((*columns)[columnIndex]->level);
                ++columnIndex;
                result.push_back(DissectRecursive(value.Value(AtPosition(i)), true, nullptr));
                SkipDeeperColumns(elementLevel);
            }
            if (isSequence) {
                columnIndex = origin;
                m_sequenceIndexList.pop_back();
            }
        }
    }
    // Every form (element by element, in bulk, as one text) ends past the collection's columns.
    SkipDeeperColumns(level);
    return result;
}
