// The dissection as it was first written: the JSON value built as a tree member by member and the
// field map filled entry by entry, each in the plainest way. Slow; the reference that the dissection's
// outputs are compared with byte for byte.

#include "ReferenceWalk.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "config/InternalEngineConfiguration.h"
#include "core/convert/UnicodeConversions.h"
#include "core/convert/TimeConversions.h"
#include "core/log/EngineLog.h"
#include "dissection/SampleMetadataDissector.h"
#include "dissection/SampleRecords.h"
#include "dissection/Utf8Text.h"

using mw::AtPosition;
using mw::ById;
using mw::DynamicData;
using mw::MemberRef;
using mw::TypeKind;

namespace {

// Every MAP key starts with this prefix, so a member path a.b becomes SampleData.a.b.
constexpr std::string_view kDataPrefix = "SampleData.";

// 16 bytes hold any int32 in decimal, sign included; -2147483648 takes 11 characters.
std::string Decimal(std::int32_t value) {
    char buffer[16];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

}  // namespace

// Only a pointer to the columns is kept, so the column list must outlive the dissector. Whether
// MAP entries are made is decided once, here, from the output kinds.
ReferenceDissector::ReferenceDissector(const ColumnList& columnList,
                                       std::shared_ptr<InternalEngineConfiguration> engineConfiguration)
    : columns(&columnList),
      configuration(std::move(engineConfiguration)),
      mapEnabled(IsOutputEnabled(configuration->outputKinds, static_cast<std::uint32_t>(OutputKind::MAP))) {}

const Column& ReferenceDissector::ColumnAt(std::uint32_t index) const { return ColumnAtIndex(*columns, index); }

// Passes one column. The result tells whether columns remain, though the one caller here ignores
// it.
bool ReferenceDissector::SkipColumn() {
    ++columnIndex;
    return columnIndex < ColumnCount();
}

// Both skips delegate to the free helpers of the same names and only store the cursor they return.
void ReferenceDissector::SkipDeeperColumns(std::uint32_t level) {
    columnIndex = ::SkipDeeperColumns(*columns, columnIndex, level);
}

void ReferenceDissector::SkipColumnSubtree() { columnIndex = ::SkipColumnSubtree(*columns, columnIndex); }

// Resolves the template against the current stack of sequence indices, as MapWrite does for keys
// but without the prefix; it is used for log text.
std::string ReferenceDissector::ResolvePath(const std::string& pathTemplate) const {
    std::string path;
    path.reserve(pathTemplate.size() + 8);
    AppendResolvedPath(path, pathTemplate, m_sequenceIndexList);
    return path;
}

// Only the innermost index changes. With no sequence open, it logs a warning and changes nothing.
void ReferenceDissector::SetSequenceIndex(std::int32_t index) {
    if (m_sequenceIndexList.empty()) {
        VT_LOG(Velorin::warning, "m_sequenceIndexList it empty for index " + Decimal(index));
        return;
    }
    m_sequenceIndexList.back() = index;
}

// The key is the prefix plus the column's plain path, resolved with the current indices. The
// reserve allows up to 8 characters for each index.
void ReferenceDissector::MapWrite(const Column& column, std::string text) {
    std::string key;
    key.reserve(kDataPrefix.size() + column.plainLongMemberName.size() + 8 * m_sequenceIndexList.size());
    key.append(kDataPrefix);
    AppendResolvedPath(key, column.plainLongMemberName, m_sequenceIndexList);
    // An existing key keeps its first value; a second write to the same key is only logged, never
    // stored.
    if (!map.try_emplace(std::move(key), std::move(text)).second)
        VT_LOG(Velorin::error, "duplicate field names in MAP_PRINT under field : " + ResolvePath(column.plainLongMemberName));
}

// Writes under the column at the cursor and advances exactly one column, whether or not MAP output
// is on.
void ReferenceDissector::WriteScalarText(std::string_view text) {
    if (mapEnabled) MapWrite(ColumnAt(columnIndex), std::string(text));
    ++columnIndex;
}

// Writes under the given column, which can differ from the one at the cursor, yet still advances
// the cursor by one.
void ReferenceDissector::WriteString(std::string text, const Column& column) {
    if (mapEnabled) MapWrite(column, std::move(text));
    ++columnIndex;
}

// Converts UTF-16 to UTF-8 and drops a single trailing NUL. The returned text becomes the JSON
// value as it is.
std::string ReferenceDissector::WriteWString(std::u16string_view units, const Column& column) {
    std::string text = units.empty() ? std::string() : Utf16ToUtf8(units);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    if (mapEnabled) MapWrite(column, text);
    ++columnIndex;
    return text;
}

// VALUE writes the decimal number. NAME writes the enumerator's name, and any other format writes
// both, so an enumerator HIGH with value 5 gives "(5) - HIGH".
std::string ReferenceDissector::WriteEnum(std::int32_t value, const Column& column) {
    std::string text;
    const auto format = configuration->enumOutputFormat;
    if (format == Velorin::EnumFormat::VALUE) {
        text = Decimal(value);
    } else {
        // A value no enumerator has is written as its number; the shared columns are only read.
        auto it = column.enumerators.find(value);
        if (it == column.enumerators.end()) text = Decimal(value);
        else if (format == Velorin::EnumFormat::NAME) text = it->second.name;
        else text = "(" + Decimal(value) + ") - " + it->second.name;
    }
    if (mapEnabled) MapWrite(column, text);
    ++columnIndex;
    return text;
}

// VALUE keeps the JSON a number. Every other format makes it a JSON string after MakeValidUtf8
// repairs the text, so an unnamed value 3 becomes the string "3".
Json ReferenceDissector::EnumJson(std::int32_t value, std::string text) const {
    if (configuration->enumOutputFormat == Velorin::EnumFormat::VALUE) return value;
    MakeValidUtf8(text);
    return text;
}

namespace {

// 32 bytes hold any 64-bit integer; the longest, UINT64 max, has 20 digits.
template <class T> std::string_view IntegerText(T value, char (&buffer)[32]) {
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return {buffer, static_cast<std::size_t>(r.ptr - buffer)};
}

// General notation with the given significant digits; "nan" and "inf" with their sign.
std::string_view FloatText(double value, int precision, char (&buffer)[32]) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    // Infinities go through to_chars as "inf" or "-inf". 9 significant digits distinguish every
    // float and 17 every double, so 0.1f is written 0.100000001.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return {buffer, static_cast<std::size_t>(r.ptr - buffer)};
}

}  // namespace

// The MAP text follows the format. The JSON stays a bool except under STRING, where both are
// "TRUE" or "FALSE". An unlisted format writes empty MAP text.
Json ReferenceDissector::WriteBoolean(bool value) {
    switch (configuration->booleanOutputFormat) {
    case Velorin::BooleanFormat::STRING: {
        const char* text = value ? "TRUE" : "FALSE";
        WriteScalarText(text);
        return text;
    }
    case Velorin::BooleanFormat::NUMERIC: WriteScalarText(value ? "1" : "0"); return value;
    default: WriteScalarText(""); return value;
    }
}

// Each integer writer stores its decimal text and returns the value unchanged as a JSON number; a
// byte 200 gives "200", not a character.
#define VT_INTEGER_WRITER(Name, T)            \
    Json ReferenceDissector::Name(T value) { \
        char buffer[32];                       \
        WriteScalarText(IntegerText(value, buffer)); \
        return value;                          \
    }
VT_INTEGER_WRITER(WriteUInt8, std::uint8_t)
VT_INTEGER_WRITER(WriteInt16, std::int16_t)
VT_INTEGER_WRITER(WriteUInt16, std::uint16_t)
VT_INTEGER_WRITER(WriteInt32, std::int32_t)
VT_INTEGER_WRITER(WriteUInt32, std::uint32_t)
VT_INTEGER_WRITER(WriteInt64, std::int64_t)
VT_INTEGER_WRITER(WriteUInt64, std::uint64_t)
#undef VT_INTEGER_WRITER

Json ReferenceDissector::WriteFloat32(float value) {
    char buffer[32];
    WriteScalarText(FloatText(value, 9, buffer));
    // The JSON carries the float widened to double, while the MAP text keeps 9 digits.
    return static_cast<double>(value);
}

Json ReferenceDissector::WriteFloat64(double value) {
    char buffer[32];
    WriteScalarText(FloatText(value, 17, buffer));
    return value;
}

Json ReferenceDissector::WriteChar(char value) {
    // One byte, NUL included; in the JSON a byte that is no character on its own becomes U+FFFD.
    const std::string text(1, value);
    WriteScalarText(text);
    return ValidUtf8(text);
}

namespace {

bool IsSequence(const DynamicData& collection) { return collection.Kind() == TypeKind::SEQUENCE; }

}  // namespace

// Reads all values at once. A member-function pointer picks the element writer, so one loop serves
// every kind.
template <class T, class Writer>
Json ReferenceDissector::WriteNumericCollection(const DynamicData& collection, bool bulkJson, Writer write) {
    std::vector<T> values;
    collection.GetValues(values);
    Json result = Json::array();
    auto& array = result.get_ref<Json::array_t&>();
    array.reserve(values.size());
    // bulkJson is false wherever an element's JSON differs from its raw value, such as STRING
    // booleans or one-character strings.
    if (bulkJson && !mapEnabled) {
        // Without MAP entries the JSON is made from the values directly (the same JSON the element
        // writers give); the walk moves the cursor past the collection afterwards.
        for (const T& v : values) array.emplace_back(v);
        return result;
    }
    // Each element writer advances the cursor. Arrays have one column per element, so the cursor
    // moves on. Sequence elements share one column, so the cursor is moved back and the innermost
    // index is set to i+1 after element i; element 0 is written under index 0, element 1 under 1,
    // and so on.
    const bool sequence = IsSequence(collection);
    for (std::size_t i = 0; i < values.size(); ++i) {
        array.push_back((this->*write)(values[i]));
        if (sequence) {
            --columnIndex;
            SetSequenceIndex(static_cast<std::int32_t>(i + 1));
        }
    }
    return result;
}

Json ReferenceDissector::WritePrimitiveCollection(const DynamicData& collection, const Column& header,
                                                    TypeKind elementKind, const DynamicData* containingStructure) {
    switch (elementKind) {
    case TypeKind::BOOLEAN:
        // TRUE/FALSE are JSON strings, which only the element writer makes.
        return WriteNumericCollection<bool>(
            collection, configuration->booleanOutputFormat != Velorin::BooleanFormat::STRING,
            &ReferenceDissector::WriteBoolean);
    case TypeKind::BYTE:
        // BUFFER writes the whole byte collection as one hex text under the collection's header.
        if (configuration->byteArrayOutputFormat == Velorin::ByteArrayFormat::BUFFER)
            return WriteOctetText(collection, containingStructure, header);
        return WriteNumericCollection<std::uint8_t>(collection, true, &ReferenceDissector::WriteUInt8);
    case TypeKind::INT16:
        return WriteNumericCollection<std::int16_t>(collection, true, &ReferenceDissector::WriteInt16);
    case TypeKind::UINT16:
    // CHAR16 elements are read and written as their 16-bit unsigned code units.
    case TypeKind::CHAR16:
        return WriteNumericCollection<std::uint16_t>(collection, true, &ReferenceDissector::WriteUInt16);
    case TypeKind::INT32:
        return WriteNumericCollection<std::int32_t>(collection, true, &ReferenceDissector::WriteInt32);
    case TypeKind::UINT32:
        return WriteNumericCollection<std::uint32_t>(collection, true, &ReferenceDissector::WriteUInt32);
    case TypeKind::INT64:
        return WriteNumericCollection<std::int64_t>(collection, true, &ReferenceDissector::WriteInt64);
    case TypeKind::UINT64:
        return WriteNumericCollection<std::uint64_t>(collection, true, &ReferenceDissector::WriteUInt64);
    case TypeKind::FLOAT32:
        return WriteNumericCollection<float>(collection, true, &ReferenceDissector::WriteFloat32);
    case TypeKind::FLOAT64:
        return WriteNumericCollection<double>(collection, true, &ReferenceDissector::WriteFloat64);
    case TypeKind::CHAR8:
        if (configuration->charArrayOutputFormat == Velorin::CharArrayFormat::STRING)
            return WriteCharText(collection, containingStructure, header);
        // One-character strings have no bulk JSON form.
        return WriteNumericCollection<char>(collection, false, &ReferenceDissector::WriteChar);
    case TypeKind::FLOAT128: throw std::runtime_error("FLOAT_128_TYPE N/A in " + header.longMemberName);
    default: throw std::runtime_error("dataTypeKind not identified : " + header.longMemberName);
    }
}

Json ReferenceDissector::WriteOctetText(const DynamicData& collection, const DynamicData* containingStructure,
                                          const Column& header) {
    // A structure member's bytes are written in uppercase digits, other collections' in lowercase.
    const char* digits = containingStructure ? "0123456789ABCDEF" : "0123456789abcdef";
    std::vector<std::uint8_t> bytes;
    collection.GetValues(bytes);
    // The bytes 00 0A BE FF in a structure give "0x000ABEFF"; an empty collection gives just "0x".
    std::string text = "0x";
    text.reserve(2 + 2 * bytes.size());
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    Json json = text;
    // Written under the header, not under the column at the cursor, and the cursor still moves by
    // one.
    WriteString(std::move(text), header);
    return json;
}

Json ReferenceDissector::WriteCharText(const DynamicData& collection, const DynamicData* containingStructure,
                                         const Column& header) {
    std::vector<char> chars;
    collection.GetValues(chars);
    const mw::DynamicType& type = collection.Type();
    // A multi-dimensional array, for example 2x4, is cut into rows of the last dimension's length,
    // and each row is written under the next column in turn. NULs inside a row are left out rather
    // than ending it, and a trailing partial row is dropped.
    if (type.Kind() == TypeKind::ARRAY && type.Dimensions().size() > 1) {
        // One text per innermost row, each under its row's header, as the elements of an array of rows.
        const std::size_t rowLength = type.Dimensions().back();
        Json result = Json::array();
        for (std::size_t from = 0; from + rowLength <= chars.size(); from += rowLength) {
            const Column& row = ColumnAt(columnIndex);
            ++columnIndex;
            std::string text;
            for (std::size_t i = from; i < from + rowLength; ++i)
                if (chars[i] != '\0') text += chars[i];
            result.push_back(ValidUtf8(text));
            WriteString(std::move(text), row);
        }
        return result;
    }
    // For one dimension, {'h','i','\0','y','o','\0'} gives "hi" for a structure member and "hiyo"
    // elsewhere.
    std::string text;
    text.reserve(chars.size());
    for (char ch : chars) {
        if (ch == '\0') {
            // A structure member's text ends at its first NUL; elsewhere NULs are left out.
            if (containingStructure) break;
            continue;
        }
        text += ch;
    }
    Json json = ValidUtf8(text);
    WriteString(std::move(text), header);
    return json;
}

// Strings are read by position from 1. A sequence rewinds the cursor after each element and sets
// the index to i, so element i is written under index i-1.
Json ReferenceDissector::WriteStringCollection(const DynamicData& collection) {
    Json result = Json::array();
    const bool sequence = IsSequence(collection);
    const std::uint32_t n = collection.MemberCount();
    for (std::uint32_t i = 1; i <= n; ++i) {
        std::string text(collection.GetStringView(AtPosition(i)));
        result.push_back(ValidUtf8(text));
        WriteString(std::move(text), ColumnAt(columnIndex));
        if (sequence) {
            --columnIndex;
            SetSequenceIndex(static_cast<std::int32_t>(i));
        }
    }
    return result;
}

// WriteEnum writes each value under the column at the cursor, and EnumJson then shapes its JSON,
// so the MAP text and the JSON agree on the format.
Json ReferenceDissector::WriteEnumCollection(const DynamicData& collection) {
    std::vector<std::int32_t> values;
    collection.GetValues(values);
    Json result = Json::array();
    const bool sequence = IsSequence(collection);
    for (std::size_t i = 0; i < values.size(); ++i) {
        result.push_back(EnumJson(values[i], WriteEnum(values[i], ColumnAt(columnIndex))));
        if (sequence) {
            --columnIndex;
            SetSequenceIndex(static_cast<std::int32_t>(i + 1));
        }
    }
    return result;
}

namespace {

bool IsTextKind(TypeKind kind) {
    return kind == TypeKind::STRING || kind == TypeKind::WSTRING || kind == TypeKind::ENUMERATION;
}

bool IsComplexKind(TypeKind kind) {
    return kind == TypeKind::STRUCTURE || kind == TypeKind::UNION || kind == TypeKind::ARRAY ||
           kind == TypeKind::SEQUENCE;
}

}  // namespace

// One fresh dissector per call, so no cursor or index state carries over between samples. The top
// value counts as present and has no containing structure.
ReferenceOutputs ReferenceDissector::Dissect(const DynamicData& value, const ColumnList& columns,
                                            const std::shared_ptr<InternalEngineConfiguration>& configuration) {
    ReferenceDissector dissector(columns, configuration);
    Json sampleData = dissector.DissectRecursive(value, true, nullptr);
    return {std::move(sampleData), std::move(dissector.map)};
}

// Returns null once the columns are used up. Only structures, unions, arrays and sequences are
// walked; a bare string, wide string, enumeration or primitive gives null with a trace log, since
// such values are written by the member code of whatever holds them.
Json ReferenceDissector::DissectRecursive(const DynamicData& value, bool present,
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

// Reads the member with the getter for its kind and hands it to the matching writer, which moves
// the cursor one column.
Json ReferenceDissector::WritePrimitive(const DynamicData& holder, const MemberRef& member, const Column& column,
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

Json ReferenceDissector::WriteTextMember(const DynamicData& holder, const MemberRef& member, TypeKind kind,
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

// On entry the cursor is on the member's header column, which is passed before the value is
// walked.
Json ReferenceDissector::DissectComplexMember(const DynamicData& holder, const MemberRef& member, bool exists,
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

// An absent member still moves the cursor past its columns so later members line up, but it adds
// no key. A kind outside the primitive, text and complex groups changes nothing and does not move
// the cursor.
void ReferenceDissector::DissectMember(const mw::DynamicData& holder, const MemberRef& member,
                                         const Column& column, TypeKind kind, bool exists,
                                         const mw::DynamicData* containingStructure, Json& object) {
    if (mw::IsPrimitive(kind) || IsTextKind(kind)) {
        if (!exists) {
            SkipColumn();
            return;
        }
        Json field = mw::IsPrimitive(kind) ? WritePrimitive(holder, member, column, kind)
                                           : WriteTextMember(holder, member, kind, column);
        // emplace keeps the first value if a key repeats.
        object.emplace(column.name, std::move(field));
    } else if (IsComplexKind(kind)) {
        Json field = DissectComplexMember(holder, member, exists, containingStructure);
        if (exists) object.emplace(column.name, std::move(field));
    }
}

Json ReferenceDissector::DissectStructure(const DynamicData& value, bool present) {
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
    // Members are visited by 1-based position in the order AllMembers gives; the loop also stops
    // when the columns run out.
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

Json ReferenceDissector::DissectUnion(const DynamicData& value, bool present) {
    // Entered with the cursor on the discriminator column.
    const Column& discriminator = ColumnAt(columnIndex);
    // A discriminator column carries both union maps; any other column here fails as a precondition.
    const auto& labelToMemberId = ValueOf(discriminator.labelToMemberId);
    ValueOf(discriminator.unionMembers);
    const auto& members = value.Type().Members();
    // For an absent union, the discriminator column and one subtree per member are passed, leaving
    // the cursor after the whole union.
    if (!present) {
        ++columnIndex;
        for (std::size_t i = 0; i < members.size(); ++i) SkipColumnSubtree();
        return nullptr;
    }

    bool skipMembers = false;
    std::int32_t d = 0;
    // If the discriminator cannot be read, it falls back to the first label in the map, or to 0
    // when there are none. No member is then written, so only the discriminator appears.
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
    // The discriminator is written as an enumeration when its column says so, otherwise as an
    // unsigned number, so -1 becomes 4294967295.
    if (discriminator.typeKind == static_cast<std::int32_t>(TypeKind::ENUMERATION))
        object.emplace(discriminator.name, EnumJson(d, WriteEnum(d, discriminator)));
    else
        object.emplace(discriminator.name, WriteUInt32(static_cast<std::uint32_t>(d)));

    // The member is chosen by its label, then by the default member, and with neither the sample
    // fails. With skipMembers set, selected stays -1 and the flag skips every member anyway.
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
        // Unselected members still pass their columns, so the selected member finds its own.
        if (skipMembers || static_cast<std::int32_t>(m.id) != selected) {
            SkipColumnSubtree();
            continue;
        }
        const Column& column = ColumnAt(columnIndex);
        const MemberRef member = ById(m.id);
        const TypeKind kind = mw::ResolveType(m.type.get())->Kind();
        const bool exists = value.MemberExists(member);
        // Union members get no containing structure, so their character and byte texts follow the
        // non-structure rules.
        DissectMember(value, member, column, kind, exists, nullptr, object);
    }
    return object;
}

Json ReferenceDissector::DissectCollection(const DynamicData& value, bool present,
                                             const DynamicData* containingStructure) {
    // Entered one past the collection's header, whose level bounds the columns passed at the end.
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

    // Primitive, string and enum elements are written in one pass, and wide-string elements throw.
    // An empty collection writes nothing and gives an empty array.
    if (n > 0 && (mw::IsPrimitive(elementKind) || IsTextKind(elementKind))) {
        if (elementKind == TypeKind::WSTRING) throw std::runtime_error("SEQUENCE_TYPE of WSTRING_TYPE is not supported");
        // A byte or char collection longer than blobOutputMaxSize becomes one marker string with
        // no MAP entry; 5 bytes with a limit of 4 give ["BLOB_SIZE___5"]. A collection exactly at
        // the limit is written in full.
        if ((elementKind == TypeKind::BYTE || elementKind == TypeKind::CHAR8) && n > configuration->blobOutputMaxSize) {
            result.push_back("BLOB_SIZE___" + std::to_string(n));
        } else {
            // A sequence opens an index slot for its elements and closes it afterwards.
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
        // Sequence elements share one group of columns, so each element restarts at the sequence's
        // first column with its 0-based index pushed. Array elements take consecutive column
        // groups instead.
        for (std::uint32_t i = 1; i <= n; ++i) {
            if (isSequence) {
                columnIndex = origin;
                m_sequenceIndexList.push_back(static_cast<std::int32_t>(i - 1));
            }
            // An element whose columns have run out is left out of the array.
            if (columnIndex < ColumnCount()) {
                // The element header's level tells SkipDeeperColumns where that element's columns
                // end, even after a partial walk.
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

namespace {

// The metadata groups fed field by field through Outputter::FeedField, as they were first written.

std::string StateText(std::uint32_t value, const char* name) {
    // A known state name gives "(n) - NAME"; an unknown state gives empty text.
    return name ? "(" + std::to_string(value) + ") - " + name : std::string();
}

const char* SampleStateName(std::uint32_t v) {
    return v == mw::READ_SAMPLE ? "ALREADY_READ_SAMPLE" : v == mw::NOT_READ_SAMPLE ? "NOT_READ_SAMPLE" : nullptr;
}

const char* ViewStateName(std::uint32_t v) {
    return v == mw::NEW_VIEW ? "NEW_INSTANCE" : v == mw::NOT_NEW_VIEW ? "NOT_NEW_INSTANCE" : nullptr;
}

const char* InstanceStateName(std::uint32_t v) {
    switch (v) {
    case mw::ALIVE_INSTANCE: return "ALIVE_INSTANCE";
    case mw::NOT_ALIVE_DISPOSED: return "NOT_ALIVE_DISPOSED";
    case mw::NOT_ALIVE_NO_WRITERS: return "NOT_ALIVE_NO_WRITERS";
    default: return nullptr;
    }
}

// An unlisted format gives empty text, as WriteBoolean does.
std::string BooleanText(bool value, Velorin::BooleanFormat format) {
    switch (format) {
    case Velorin::BooleanFormat::STRING: return value ? "TRUE" : "FALSE";
    case Velorin::BooleanFormat::NUMERIC: return value ? "1" : "0";
    default: return {};
    }
}

// Each typed field passes its value and that value's decimal text.
template <class T> void FeedNumber(Outputter& out, const std::string& prefix, const char* name, T value) {
    // to_string has no character overload, so 8-bit fields also print as numbers.
    out.FeedField(prefix, name, value, std::optional<std::string>(std::to_string(value)));
}

void FeedText(Outputter& out, const std::string& prefix, const char* name, const std::string& text) {
    out.FeedField(prefix, name, text, std::optional<std::string>(text));
}

}  // namespace

// ClearScratch starts an empty group, the feeds fill it, and PlaceScratch puts it under the given
// path. Every group in this file follows that order.
void ReferenceSampleInfo(Outputter& out, const std::shared_ptr<DDSSample>& sample) {
    out.ClearScratch();
    const std::string prefix = "SampleMetaData.DDSSampleInfo";
    DDSSampleInfo& record = sample->sampleMetadata->sampleInfo;
    const mw::SampleInfo& info = *record.info;

    const auto state = [&](const char* name, std::uint32_t value, const char* stateName) {
        // Only the low 16 bits of each state are fed and named.
        const std::uint32_t low = value & 0xFFFFu;
        out.FeedField(prefix, name, low, std::optional<std::string>(StateText(low, stateName)));
    };
    state("sample_state", info.sample_state, SampleStateName(info.sample_state & 0xFFFFu));
    state("view_state", info.view_state, ViewStateName(info.view_state & 0xFFFFu));
    state("instance_state", info.instance_state, InstanceStateName(info.instance_state & 0xFFFFu));

    const std::uint64_t reception = TimeToMicroseconds(info.reception_timestamp);
    // The middleware's invalid source time (negative seconds): the reception time stands in.
    const std::uint64_t source = info.source_timestamp.seconds < 0 ? reception : TimeToMicroseconds(info.source_timestamp);
    FeedNumber(out, prefix, "source_timestamp_microsec", source);
    FeedText(out, prefix, "source_timestamp_iso", EpochMicrosecondsToIso8601(static_cast<std::int64_t>(source)));
    FeedNumber(out, prefix, "reception_timestamp_microsec", reception);
    FeedText(out, prefix, "reception_timestamp_iso", EpochMicrosecondsToIso8601(static_cast<std::int64_t>(reception)));
    // Besides being fed, the reception time and, below, the publication sequence number are also
    // stored in the record.
    record.receptionTimestampMicrosec = reception;

    const std::int64_t publicationSn = info.publication_sequence_number.Value();
    record.publicationSequenceNumber = publicationSn;
    FeedNumber(out, prefix, "publication_sequence_number", publicationSn);
    FeedNumber(out, prefix, "reception_sequence_number", info.reception_sequence_number.Value());
    FeedText(out, prefix, "instance_handle", GuidToHex(info.instance_handle.value));
    FeedText(out, prefix, "publication_handle", GuidToHex(info.publication_handle.value));
    FeedNumber(out, prefix, "disposed_generation_count", info.disposed_generation_count);
    FeedNumber(out, prefix, "no_writers_generation_count", info.no_writers_generation_count);
    FeedNumber(out, prefix, "sample_rank", info.sample_rank);
    FeedNumber(out, prefix, "generation_rank", info.generation_rank);
    FeedNumber(out, prefix, "absolute_generation_rank", info.absolute_generation_rank);
    // valid_data is fed as an 8-bit 0 or 1, with text that follows the boolean format.
    out.FeedField(prefix, "valid_data", static_cast<std::int8_t>(info.valid_data ? 1 : 0),
                  std::optional<std::string>(BooleanText(info.valid_data, sample->configuration->booleanOutputFormat)));
    FeedText(out, prefix, "publicationVirtualGuid", GuidToHex(info.publication_virtual_guid));
    FeedNumber(out, prefix, "publication_virtual_sequence_number", info.publication_virtual_sequence_number.Value());
    FeedText(out, prefix, "original_publication_virtual_guid", GuidToHex(info.original_publication_virtual_guid));
    FeedNumber(out, prefix, "original_publication_virtual_sequence_number",
               info.original_publication_virtual_sequence_number.Value());
    FeedText(out, prefix, "source_guid", GuidToHex(info.source_guid));
    FeedText(out, prefix, "related_source_guid", GuidToHex(info.related_source_guid));
    FeedText(out, prefix, "related_subscription_guid", GuidToHex(info.related_subscription_guid));
    out.PlaceScratch({"SampleMetaData", "DDSSampleInfo"});
}

void ReferenceCommonMetadata(Outputter& out, const std::shared_ptr<DDSSample>& sample) {
    out.ClearScratch();
    const std::string prefix = "SampleMetaData.CommonMetaData";
    const SampleMetadata& metadata = *sample->sampleMetadata;
    FeedText(out, prefix, "topic_name", metadata.topicName);
    // An unset domain feeds 0 with no text at all, rather than the text "0".
    const std::int32_t domain = metadata.domainId.value_or(0);
    out.FeedField(prefix, "domain_id", domain,
                  metadata.domainId ? std::optional<std::string>(std::to_string(domain)) : std::nullopt);
    out.PlaceScratch({"SampleMetaData", "CommonMetaData"});
}

// Nothing is fed when the sample has no message. With a message, PlaceScratch still runs for each
// header group even when that header is absent and nothing was fed.
void ReferencePassiveMetadata(Outputter& out, const std::shared_ptr<DDSSample>& sample) {
    const auto& message = sample->sampleMetadata->rtpsMessage;
    if (!message) return;

    out.ClearScratch();
    if (const auto& ip = message->ipHeader) {
        const std::string prefix = "SampleMetaData.PassiveMetaData.IPHeader";
        FeedNumber(out, prefix, "version", ip->version);
        FeedNumber(out, prefix, "header_length", ip->header_length);
        FeedNumber(out, prefix, "tos", ip->tos);
        FeedNumber(out, prefix, "total_len", std::uint32_t{ip->total_len});
        FeedNumber(out, prefix, "identification", ip->identification);
        FeedNumber(out, prefix, "dont_fragment_flag", ip->dont_fragment_flag);
        FeedNumber(out, prefix, "more_fragments_flag", ip->more_fragments_flag);
        FeedNumber(out, prefix, "fragment_offset", ip->fragment_offset);
        FeedNumber(out, prefix, "ttl", ip->ttl);
        FeedNumber(out, prefix, "crc", ip->crc);
        FeedText(out, prefix, "src_ip", ip->src_ip);
        FeedText(out, prefix, "dst_ip", ip->dst_ip);
    }
    out.PlaceScratch({"SampleMetaData", "PassiveMetaData", "IPHeader"});

    out.ClearScratch();
    if (const auto& udp = message->udpHeader) {
        const std::string prefix = "SampleMetaData.PassiveMetaData.UDPHeader";
        FeedNumber(out, prefix, "src_port", udp->src_port);
        FeedNumber(out, prefix, "dst_port", udp->dst_port);
        FeedNumber(out, prefix, "length", udp->length);
        FeedNumber(out, prefix, "crc", udp->crc);
    }
    out.PlaceScratch({"SampleMetaData", "PassiveMetaData", "UDPHeader"});
}

// Runs the three groups in turn, each starting from ClearScratch; the passive group runs only when
// a message exists.
void ReferenceMetadata(Outputter& out, const std::shared_ptr<DDSSample>& sample) {
    ReferenceSampleInfo(out, sample);
    ReferenceCommonMetadata(out, sample);
    ReferencePassiveMetadata(out, sample);
}
