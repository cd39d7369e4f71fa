#pragma once

// The reference dissection of the tests (see ReferenceWalk.cpp): the JSON value of "SampleData" as a
// tree and the field map of a sample's data.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dissection/Column.h"
#include "dissection/Outputter.h"
#include "middleware/data/DynamicData.h"

class InternalEngineConfiguration;

struct ReferenceOutputs {
    Json sampleData;
    FieldMap map;
};

class ReferenceDissector {
public:
    static ReferenceOutputs Dissect(const mw::DynamicData& value, const ColumnList& columns,
                                    const std::shared_ptr<InternalEngineConfiguration>& configuration);

    ReferenceDissector(const ColumnList& columns, std::shared_ptr<InternalEngineConfiguration> configuration);

    // One structure, union, array or sequence; containingStructure is the structure holding it as a
    // direct member, if any.
    Json DissectRecursive(const mw::DynamicData& value, bool present, const mw::DynamicData* containingStructure);

    // Primitive member of a structure or union, read by the holder's member reference.
    Json WritePrimitive(const mw::DynamicData& holder, const mw::MemberRef& member, const Column& column,
                        mw::TypeKind kind);

    // Scalar writers: MAP entry under the column at the cursor, cursor + 1, the value's JSON.
    Json WriteBoolean(bool value);
    Json WriteUInt8(std::uint8_t value);
    Json WriteInt16(std::int16_t value);
    Json WriteUInt16(std::uint16_t value);
    Json WriteInt32(std::int32_t value);
    Json WriteUInt32(std::uint32_t value);
    Json WriteInt64(std::int64_t value);
    Json WriteUInt64(std::uint64_t value);
    Json WriteFloat32(float value);
    Json WriteFloat64(double value);
    Json WriteChar(char value);

    // Collection writers: the collection's JSON array.
    Json WritePrimitiveCollection(const mw::DynamicData& collection, const Column& header, mw::TypeKind elementKind,
                                  const mw::DynamicData* containingStructure);
    Json WriteStringCollection(const mw::DynamicData& collection);
    Json WriteEnumCollection(const mw::DynamicData& collection);

    // Texts: MAP entry under the column, cursor + 1.
    void WriteString(std::string text, const Column& column);
    std::string WriteWString(std::u16string_view units, const Column& column);
    std::string WriteEnum(std::int32_t value, const Column& column);
    // The JSON of an enumeration text: an integer under the VALUE format, else the text.
    Json EnumJson(std::int32_t value, std::string text) const;

    // Cursor.
    bool SkipColumn();
    void SkipDeeperColumns(std::uint32_t level);
    void SkipColumnSubtree();
    std::string ResolvePath(const std::string& pathTemplate) const;
    void SetSequenceIndex(std::int32_t index);

    const ColumnList* columns;
    std::uint32_t columnIndex = 1;
    std::shared_ptr<InternalEngineConfiguration> configuration;
    std::vector<std::int32_t> m_sequenceIndexList;

private:
    const Column& ColumnAt(std::uint32_t index) const;
    std::uint32_t ColumnCount() const { return static_cast<std::uint32_t>(columns->size()); }
    // MAP entry of a text under the column at the cursor (when MAP output is on), then cursor + 1.
    void WriteScalarText(std::string_view text);
    void MapWrite(const Column& column, std::string text);

    // One member of a structure or union at the cursor, added to object; absent members skip their columns.
    void DissectMember(const mw::DynamicData& holder, const mw::MemberRef& member, const Column& column,
                       mw::TypeKind kind, bool exists, const mw::DynamicData* containingStructure, Json& object);
    Json DissectStructure(const mw::DynamicData& value, bool present);
    Json DissectUnion(const mw::DynamicData& value, bool present);
    Json DissectCollection(const mw::DynamicData& value, bool present, const mw::DynamicData* containingStructure);
    // A member or element of a complex type whose header is at the cursor.
    Json DissectComplexMember(const mw::DynamicData& holder, const mw::MemberRef& member, bool exists,
                              const mw::DynamicData* containingStructure);
    // Strings, wide strings and enumerations of a structure or union; null JSON when skipped.
    Json WriteTextMember(const mw::DynamicData& holder, const mw::MemberRef& member, mw::TypeKind kind,
                         const Column& column);
    // Element by element through the writer; with bulkJson and MAP output off, JSON from the values.
    template <class T, class Writer>
    Json WriteNumericCollection(const mw::DynamicData& collection, bool bulkJson, Writer write);
    Json WriteOctetText(const mw::DynamicData& collection, const mw::DynamicData* containingStructure,
                        const Column& header);
    Json WriteCharText(const mw::DynamicData& collection, const mw::DynamicData* containingStructure,
                       const Column& header);

    FieldMap map;
    bool mapEnabled;
    int depth = 0;
};

class DDSSample;

// The sample's metadata groups written into the outputter field by field.
void ReferenceMetadata(Outputter& out, const std::shared_ptr<DDSSample>& sample);
