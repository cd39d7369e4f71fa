#include "dissection/DynamicDataDissector.h"

#include <charconv>
#include <cmath>

#include "config/InternalEngineConfiguration.h"
#include "dissection/Utf8Text.h"

namespace {

template <class T> std::string_view IntegerText(T value, char (&buffer)[32]) {
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return {buffer, static_cast<std::size_t>(r.ptr - buffer)};
}

// General notation with the given significant digits; "nan" and "inf" with their sign.
std::string_view FloatText(double value, int precision, char (&buffer)[32]) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return {buffer, static_cast<std::size_t>(r.ptr - buffer)};
}

}  // namespace

Json DynamicDataDissector::WriteBoolean(bool value) {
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

#define VT_INTEGER_WRITER(Name, T)            \
    Json DynamicDataDissector::Name(T value) { \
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

Json DynamicDataDissector::WriteFloat32(float value) {
    char buffer[32];
    WriteScalarText(FloatText(value, 9, buffer));
    return static_cast<double>(value);
}

Json DynamicDataDissector::WriteFloat64(double value) {
    char buffer[32];
    WriteScalarText(FloatText(value, 17, buffer));
    return value;
}

Json DynamicDataDissector::WriteChar(char value) {
    // One byte, NUL included; in the JSON a byte that is no character on its own becomes U+FFFD.
    const std::string text(1, value);
    WriteScalarText(text);
    return ValidUtf8(text);
}
