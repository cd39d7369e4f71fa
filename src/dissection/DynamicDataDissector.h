#pragma once

// The walk of one dynamic-data sample into the outputs of its DDSSample: the JSON value stored under
// "SampleData" and one MAP entry per leaf field. A cursor into the type's column list moves as fields
// are written or skipped, so every value lands on its own column. The JSON text is written as the walk
// goes (nothing of it when the sample's JSON output is not built), the MAP entries straight into the
// sample's field map (nothing when its MAP output is not built).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dissection/Column.h"
#include "dissection/JsonTextWriter.h"
#include "dissection/Outputter.h"
#include "middleware/data/DynamicData.h"

class DDSSample;
class InternalEngineConfiguration;

class DynamicDataDissector {
public:
    // Dissects the whole sample; "SampleData" is stored only after a complete walk. Failures are
    // exceptions; MAP entries written before one stay.
    static void DissectDynamicData(const mw::DynamicData& value, const std::shared_ptr<DDSSample>& sample,
                                   const std::shared_ptr<InternalEngineConfiguration>& configuration);

    // The configuration must outlive the dissector.
    DynamicDataDissector(std::shared_ptr<DDSSample> sample, const std::shared_ptr<InternalEngineConfiguration>& configuration);

    // One structure, union, array or sequence as a JSON value; containingStructure is the structure
    // holding it as a direct member, if any.
    Json DissectRecursive(const mw::DynamicData& value, bool present, const mw::DynamicData* containingStructure);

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

    // Texts: MAP entry under the column, cursor + 1.
    void WriteString(std::string_view text, const Column& column);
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
    std::shared_ptr<DDSSample> ddsSample;
    const InternalEngineConfiguration* configuration;
    std::vector<std::int32_t> m_sequenceIndexList;

private:
    const Column& ColumnAt(std::uint32_t index) const;
    std::uint32_t ColumnCount() const { return static_cast<std::uint32_t>(columns->size()); }
    // MAP entry of a text under the column at the cursor (when MAP output is on), then cursor + 1.
    void WriteScalarText(std::string_view text);
    void MapWrite(const Column& column, std::string_view text);

    // The walk: each writes its value's JSON (when JSON output is on) and its MAP entries.
    void Walk(const mw::DynamicData& value, bool present, const mw::DynamicData* containingStructure);
    void WalkStructure(const mw::DynamicData& value, bool present);
    void WalkUnion(const mw::DynamicData& value, bool present);
    void WalkCollection(const mw::DynamicData& value, bool present, const mw::DynamicData* containingStructure);
    // One member of a structure or union at the cursor (its value node, nullptr when absent) as a
    // member of the open object; absent members skip their columns. distinctKey: the object has no
    // other member of this name (see JsonTextWriter::Key).
    void WalkMember(const mw::DynamicData* node, const Column& column, mw::TypeKind kind,
                    const mw::DynamicData* containingStructure, bool distinctKey);
    // The member key of a column before its value and after it (nothing when JSON output is off).
    JsonTextWriter::Member BeginKey(const Column& column, bool distinctKey);
    void EndKey(const JsonTextWriter::Member& key, bool distinctKey);
    // A member of a complex type whose header is at the cursor (nullptr when absent).
    void WalkComplexMember(const mw::DynamicData* node, const mw::DynamicData* containingStructure);
    // A primitive member's value node of that kind, through the scalar writer of its kind.
    void PutPrimitive(const mw::DynamicData& node, const Column& column, mw::TypeKind kind);
    // Strings, wide strings and enumerations of a structure or union.
    void PutTextMember(const mw::DynamicData& node, mw::TypeKind kind, const Column& column);
    void PutEnum(std::int32_t value, const Column& column);

    // Scalar values: MAP text and cursor, then the JSON.
    void PutBoolean(bool value);
    template <class T> void PutInteger(T value);
    void PutFloat32(float value);
    void PutFloat64(double value);
    void PutChar(char value);
    template <class T> void MapInteger(T value);
    void MapFloat(double value, int precision);
    // "TRUE"/"FALSE" under the STRING boolean format, else nothing: the JSON is then the boolean.
    const char* MapBoolean(bool value);

    // Collection writers: the collection's JSON (an array, or one string for the one-text forms).
    void PutPrimitiveCollection(const mw::DynamicData& collection, const Column& header, mw::TypeKind elementKind,
                                const mw::DynamicData* containingStructure);
    void PutStringCollection(const mw::DynamicData& collection);
    void PutEnumCollection(const mw::DynamicData& collection);
    // Element by element through the writer; with bulkJson and MAP output off, JSON from the values.
    template <class T, class Put>
    void PutNumericCollection(const mw::DynamicData& collection, bool bulkJson, Put put);
    void PutOctetText(const mw::DynamicData& collection, const mw::DynamicData* containingStructure,
                      const Column& header);
    void PutCharText(const mw::DynamicData& collection, const mw::DynamicData* containingStructure,
                     const Column& header);
    // A text from the wire as a JSON string (invalid UTF-8 replaced).
    void PutWireText(std::string_view text);

    // Runs fn with the JSON written into a text of its own, and answers that text as a value.
    template <class Fn> Json Capture(Fn fn);

    Outputter& outputter;
    bool mapEnabled;
    bool jsonEnabled;
    JsonTextWriter json;
};
