/*
 * Writes the scalar values of DynamicDataDissector. Each writer puts the value's text into the MAP
 * column at columnIndex and gives its JSON form in one of two ways. The Put writers feed the
 * streaming json writer, and only when JSON output is enabled; the Write writers return a Json
 * value to their caller. PutPrimitive picks the writer from the member's type kind and throws for
 * kinds it does not handle. Booleans and chars go through WriteScalarText; integers and floats go
 * through MapWrite and advance columnIndex themselves.
 */
#include "dissection/DynamicDataDissector.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "config/InternalEngineConfiguration.h"
#include "dissection/GeneralFloatText.h"
#include "dissection/Utf8Text.h"

using mw::DynamicData;
using mw::TypeKind;

namespace {

// A 32-byte buffer fits any 64-bit integer.
template <class T> std::string_view IntegerText(T value, char (&buffer)[32]) {
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return {buffer, static_cast<std::size_t>(r.ptr - buffer)};
}



}  // namespace

// Returns the text only under STRING, so the caller writes a JSON string. nullptr tells the caller
// to write a JSON boolean; under an unknown format the MAP text is empty.
const char* DynamicDataDissector::MapBoolean(bool value) {
    switch (configuration->booleanOutputFormat) {
    case Velorin::BooleanFormat::STRING: {
        const char* text = value ? "TRUE" : "FALSE";
        WriteScalarText(text);
        return text;
    }
    case Velorin::BooleanFormat::NUMERIC: WriteScalarText(value ? "1" : "0"); return nullptr;
    default: WriteScalarText(""); return nullptr;
    }
}

// columnIndex advances even when MAP output is off, so later fields stay on their own columns.
template <class T> void DynamicDataDissector::MapInteger(T value) {
    if (mapEnabled) {
        char buffer[32];
        MapWrite(ColumnAt(columnIndex), IntegerText(value, buffer));
    }
    ++columnIndex;
}

// The text is made only for the MAP output.
void DynamicDataDissector::MapFloat(double value, int precision) {
    // A precision of 9 for float and 17 for double is the number of significant digits that lets
    // the text be read back to the same value.
    if (mapEnabled) {
        char buffer[32];
        MapWrite(ColumnAt(columnIndex), GeneralFloatText(value, precision, buffer));
    }
    ++columnIndex;
}

void DynamicDataDissector::PutBoolean(bool value) {
    const char* text = MapBoolean(value);
    if (!jsonEnabled) return;
    if (text) json.String(text);
    else json.Bool(value);
}

template <class T> void DynamicDataDissector::PutInteger(T value) {
    MapInteger(value);
    if (!jsonEnabled) return;
    // if constexpr picks Int or UInt at compile time, so a uint64 value above INT64_MAX is never
    // written as a negative number.
    if constexpr (std::is_signed_v<T>) json.Int(value);
    else json.UInt(value);
}

void DynamicDataDissector::PutFloat32(float value) {
    MapFloat(value, 9);
    if (jsonEnabled) json.Float(static_cast<double>(value));
}

void DynamicDataDissector::PutFloat64(double value) {
    MapFloat(value, 17);
    if (jsonEnabled) json.Float(value);
}

// One byte, NUL included; in the JSON a byte that is no character on its own becomes U+FFFD.
void DynamicDataDissector::PutChar(char value) {
    // The view covers exactly one byte, so a NUL char is written as a byte rather than ending the
    // text.
    const std::string_view text(&value, 1);
    WriteScalarText(text);
    PutWireText(text);
}

// Next to the scalar writers, so that each case's writer is compiled into it.
void DynamicDataDissector::PutPrimitive(const DynamicData& node, const Column& column, TypeKind kind) {
    switch (kind) {
    case TypeKind::BOOLEAN: return PutBoolean(node.As<bool>());
    case TypeKind::BYTE: return PutInteger(node.As<std::uint8_t>());
    case TypeKind::INT16: return PutInteger(node.As<std::int16_t>());
    case TypeKind::UINT16: return PutInteger(node.As<std::uint16_t>());
    case TypeKind::INT32: return PutInteger(node.As<std::int32_t>());
    case TypeKind::UINT32: return PutInteger(node.As<std::uint32_t>());
    case TypeKind::INT64: return PutInteger(node.As<std::int64_t>());
    case TypeKind::UINT64: return PutInteger(node.As<std::uint64_t>());
    case TypeKind::FLOAT32: return PutFloat32(node.As<float>());
    case TypeKind::FLOAT64: return PutFloat64(node.As<double>());
    // 128-bit floats are rejected with an error naming the member, as are unknown kinds below.
    case TypeKind::FLOAT128: throw std::runtime_error("FLOAT_128_TYPE N/A in" + column.longMemberName);
    case TypeKind::CHAR8: return PutChar(node.As<char>());
    // A wide character is written as its 16-bit code unit.
    case TypeKind::CHAR16: return PutInteger(node.As<std::uint16_t>());
    default: throw std::runtime_error("dataTypeKind not identified : " + column.longMemberName);
    }
}

// PutInteger is defined in this file, so these instantiations make it callable from other files
// for each integer type PutPrimitive uses.
template void DynamicDataDissector::PutInteger(std::uint8_t);
template void DynamicDataDissector::PutInteger(std::int16_t);
template void DynamicDataDissector::PutInteger(std::uint16_t);
template void DynamicDataDissector::PutInteger(std::int32_t);
template void DynamicDataDissector::PutInteger(std::uint32_t);
template void DynamicDataDissector::PutInteger(std::int64_t);
template void DynamicDataDissector::PutInteger(std::uint64_t);

// Like PutBoolean, but the JSON form is returned: the text under STRING, otherwise the bool
// itself.
Json DynamicDataDissector::WriteBoolean(bool value) {
    const char* text = MapBoolean(value);
    if (text) return text;
    return value;
}

// Each generated writer maps the value's text and returns the value as its Json number.
#define VT_INTEGER_WRITER(Name, T)             \
    Json DynamicDataDissector::Name(T value) { \
        MapInteger(value);                     \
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

Json DynamicDataDissector::WriteFloat32(float value) {
    MapFloat(value, 9);
    return static_cast<double>(value);
}

Json DynamicDataDissector::WriteFloat64(double value) {
    MapFloat(value, 17);
    return value;
}

// The MAP gets the raw byte, while the returned Json gets the text after ValidUtf8.
Json DynamicDataDissector::WriteChar(char value) {
    const std::string text(1, value);
    WriteScalarText(text);
    return ValidUtf8(text);
}
