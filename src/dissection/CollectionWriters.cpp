/*
 * Writes a sample's collections of primitives, strings and enumerations to the JSON and MAP
 * outputs while moving the dissector's column cursor. PutPrimitiveCollection picks a writer by
 * element kind: a numeric path that can write the whole JSON array at once, one hex text for
 * octets, or text for chars. For a sequence, each loop steps the cursor back after every element
 * so all elements reuse the sequence's one element column. It also moves the last sequence index
 * on so the next MAP key carries the next position.
 */
#include "dissection/DynamicDataDissector.h"

#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "config/InternalEngineConfiguration.h"
#include "dissection/Utf8Text.h"

using mw::AtPosition;
using mw::DynamicData;
using mw::TypeKind;

namespace {

bool IsSequence(const DynamicData& collection) { return collection.Kind() == TypeKind::SEQUENCE; }

// The text of some chars: a structure member's text ends at its first NUL; elsewhere NULs are left out.
std::string CharText(const char* begin, const char* end, bool endsAtNul) {
    std::string text;
    text.reserve(static_cast<std::size_t>(end - begin));
    for (const char* p = begin; p != end; ++p) {
        if (*p == '\0') {
            // For example the chars a, b, NUL, c give "ab" for a structure member and "abc"
            // anywhere else.
            if (endsAtNul) break;
            continue;
        }
        text += *p;
    }
    return text;
}

// Turns a flag off (when asked to) while it lives, however its scope ends.
class FlagOff {
public:
    // Remembers the flag's value before turning it off, so the destructor restores it even when an
    // element writer throws.
    FlagOff(bool& flag, bool off) : flag_(flag), was_(flag) {
        if (off) flag_ = false;
    }
    ~FlagOff() { flag_ = was_; }
    FlagOff(const FlagOff&) = delete;
    FlagOff& operator=(const FlagOff&) = delete;

private:
    bool& flag_;
    bool was_;
};

}  // namespace

// Reads all values in one call, writes the JSON array in bulk when asked, then runs the element
// writers for the MAP entries, and for the JSON when it was not written in bulk.
template <class T, class Put>
void DynamicDataDissector::PutNumericCollection(const DynamicData& collection, bool bulkJson, Put put) {
    std::vector<T> values;
    collection.GetValues(values);
    // The JSON made from the values directly: the same JSON the element writers give.
    if (bulkJson && jsonEnabled) {
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, char>) {
            // Booleans value by value (chars are never asked for in bulk: they have no bulk form).
            json.BeginArray();
            for (const T v : values) {
                if constexpr (std::is_same_v<T, bool>) json.Bool(v);
                else json.Int(v);
            }
            json.EndArray();
        } else {
            json.NumberArray(std::span<const T>(values));
        }
    }
    // Without MAP entries the walk moves the cursor past the collection afterwards; with them the
    // element writers make them, and the JSON too unless it is written already.
    if (bulkJson && !mapEnabled) return;
    // With bulkJson the flag stays off for the element writers, so the JSON written above is not
    // written twice; without it they write the JSON themselves.
    const FlagOff jsonWritten(jsonEnabled, bulkJson);
    const bool sequence = IsSequence(collection);
    // jsonEnabled is true here only when no bulk JSON was written, so the element writers' values
    // get an array of their own.
    if (jsonEnabled) json.BeginArray();
    for (std::size_t i = 0; i < values.size(); ++i) {
        (this->*put)(values[i]);
        // Example, a sequence of three int32: the step back undoes each element writer's move, so
        // all three use one column; after elements 0, 1 and 2 the last sequence index becomes 1, 2
        // and 3.
        if (sequence) {
            --columnIndex;
            SetSequenceIndex(static_cast<std::int32_t>(i + 1));
        }
    }
    if (jsonEnabled) json.EndArray();
}

void DynamicDataDissector::PutPrimitiveCollection(const DynamicData& collection, const Column& header,
                                                  TypeKind elementKind, const DynamicData* containingStructure) {
    // Bulk JSON is allowed for every numeric kind, and for booleans unless they are written as
    // strings.
    switch (elementKind) {
    case TypeKind::BOOLEAN:
        // TRUE/FALSE are JSON strings, which only the element writer makes.
        return PutNumericCollection<bool>(collection,
                                          configuration->booleanOutputFormat != Velorin::BooleanFormat::STRING,
                                          &DynamicDataDissector::PutBoolean);
    case TypeKind::BYTE:
        // With the BUFFER format the whole byte collection becomes one hex text under the
        // collection's header instead of one entry per byte.
        if (configuration->byteArrayOutputFormat == Velorin::ByteArrayFormat::BUFFER)
            return PutOctetText(collection, containingStructure, header);
        return PutNumericCollection<std::uint8_t>(collection, true, &DynamicDataDissector::PutInteger<std::uint8_t>);
    case TypeKind::INT16:
        return PutNumericCollection<std::int16_t>(collection, true, &DynamicDataDissector::PutInteger<std::int16_t>);
    case TypeKind::UINT16:
    // CHAR16 elements are read as 16-bit unsigned values and written as integers, the same as
    // UINT16.
    case TypeKind::CHAR16:
        return PutNumericCollection<std::uint16_t>(collection, true, &DynamicDataDissector::PutInteger<std::uint16_t>);
    case TypeKind::INT32:
        return PutNumericCollection<std::int32_t>(collection, true, &DynamicDataDissector::PutInteger<std::int32_t>);
    case TypeKind::UINT32:
        return PutNumericCollection<std::uint32_t>(collection, true, &DynamicDataDissector::PutInteger<std::uint32_t>);
    case TypeKind::INT64:
        return PutNumericCollection<std::int64_t>(collection, true, &DynamicDataDissector::PutInteger<std::int64_t>);
    case TypeKind::UINT64:
        return PutNumericCollection<std::uint64_t>(collection, true, &DynamicDataDissector::PutInteger<std::uint64_t>);
    case TypeKind::FLOAT32:
        return PutNumericCollection<float>(collection, true, &DynamicDataDissector::PutFloat32);
    case TypeKind::FLOAT64:
        return PutNumericCollection<double>(collection, true, &DynamicDataDissector::PutFloat64);
    case TypeKind::CHAR8:
        // With the STRING format the chars become text; otherwise each char is written on its own,
        // without bulk JSON.
        if (configuration->charArrayOutputFormat == Velorin::CharArrayFormat::STRING)
            return PutCharText(collection, containingStructure, header);
        // One-character strings have no bulk JSON form.
        return PutNumericCollection<char>(collection, false, &DynamicDataDissector::PutChar);
    // FLOAT128 and any kind not listed fail with the member's long name in the message.
    case TypeKind::FLOAT128: throw std::runtime_error("FLOAT_128_TYPE N/A in " + header.longMemberName);
    default: throw std::runtime_error("dataTypeKind not identified : " + header.longMemberName);
    }
}

// One "0x" text, two digits per byte with the high nibble first: bytes 0x0A and 0xFF give "0x0AFF"
// for a structure member and "0x0aff" otherwise. It becomes one JSON string and one MAP entry.
void DynamicDataDissector::PutOctetText(const DynamicData& collection, const DynamicData* containingStructure,
                                        const Column& header) {
    // A structure member's bytes are written in uppercase digits, other collections' in lowercase.
    const char* digits = containingStructure ? "0123456789ABCDEF" : "0123456789abcdef";
    std::vector<std::uint8_t> bytes;
    collection.GetValues(bytes);
    std::string text = "0x";
    text.reserve(2 + 2 * bytes.size());
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    if (jsonEnabled) json.String(text);
    WriteString(text, header);
}

void DynamicDataDissector::PutCharText(const DynamicData& collection, const DynamicData* containingStructure,
                                       const Column& header) {
    std::vector<char> chars;
    collection.GetValues(chars);
    const mw::DynamicType& type = collection.Type();
    // A multi-dimensional array gives one text per innermost row; anything else gives one text
    // under the header.
    if (type.Kind() == TypeKind::ARRAY && type.Dimensions().size() > 1) {
        // One text per innermost row, each under its row's header, as the elements of an array of rows.
        const std::size_t rowLength = type.Dimensions().back();
        if (jsonEnabled) json.BeginArray();
        // Example, char[2][4]: eight chars and rowLength 4 give the texts of chars 0 to 3 and 4 to
        // 7; a trailing part shorter than a row would be left out.
        for (std::size_t from = 0; from + rowLength <= chars.size(); from += rowLength) {
            // The row's column is the one at the cursor; the cursor then moves once here and once
            // more in WriteString.
            const Column& row = ColumnAt(columnIndex);
            ++columnIndex;
            const std::string text = CharText(chars.data() + from, chars.data() + from + rowLength, false);
            PutWireText(text);
            WriteString(text, row);
        }
        if (jsonEnabled) json.EndArray();
        return;
    }
    const std::string text = CharText(chars.data(), chars.data() + chars.size(), containingStructure != nullptr);
    PutWireText(text);
    WriteString(text, header);
}

// Strings are read by position 1 to n and each is written under the column at the cursor; an empty
// collection still gives an empty JSON array.
void DynamicDataDissector::PutStringCollection(const DynamicData& collection) {
    const bool sequence = IsSequence(collection);
    const std::uint32_t n = collection.MemberCount();
    if (jsonEnabled) json.BeginArray();
    for (std::uint32_t i = 1; i <= n; ++i) {
        const std::string_view text = collection.GetStringView(AtPosition(i));
        PutWireText(text);
        WriteString(text, ColumnAt(columnIndex));
        if (sequence) {
            --columnIndex;
            SetSequenceIndex(static_cast<std::int32_t>(i));
        }
    }
    if (jsonEnabled) json.EndArray();
}

// Enumeration values are read as 32-bit integers and each goes to PutEnum with the column at the
// cursor, whose enumerators name it; sequences reuse one column as in the numeric loop.
void DynamicDataDissector::PutEnumCollection(const DynamicData& collection) {
    std::vector<std::int32_t> values;
    collection.GetValues(values);
    const bool sequence = IsSequence(collection);
    if (jsonEnabled) json.BeginArray();
    for (std::size_t i = 0; i < values.size(); ++i) {
        PutEnum(values[i], ColumnAt(columnIndex));
        if (sequence) {
            --columnIndex;
            SetSequenceIndex(static_cast<std::int32_t>(i + 1));
        }
    }
    if (jsonEnabled) json.EndArray();
}
