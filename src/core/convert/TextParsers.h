#pragma once

// Typed text-to-value parsers for value texts of type files and injected messages. Each takes the
// text and the name of its field; an empty text gives the type's zero value; a refusal is a
// std::runtime_error whose message names the text and the field.

#include <cstdint>
#include <locale>
#include <string>

// True for an empty text, after a debug record naming the field.
bool IsEmptyInput(const std::string& text, const std::string& fieldName);

bool ParseBool(const std::string& text, const std::string& fieldName);
std::uint8_t ParseUInt8(const std::string& text, const std::string& fieldName);
std::int16_t ParseInt16(const std::string& text, const std::string& fieldName);
std::uint16_t ParseUInt16(const std::string& text, const std::string& fieldName);
std::int32_t ParseInt32(const std::string& text, const std::string& fieldName);
std::uint32_t ParseUInt32(const std::string& text, const std::string& fieldName);
std::int64_t ParseInt64(const std::string& text, const std::string& fieldName);
std::uint64_t ParseUInt64(const std::string& text, const std::string& fieldName);
float ParseFloat(const std::string& text, const std::string& fieldName);
double ParseDouble(const std::string& text, const std::string& fieldName);
// The widest native floating type, for float128 values.
long double ParseLongDouble(const std::string& text, const std::string& fieldName);
char ParseChar(const std::string& text, const std::string& fieldName);

// Every character mapped through the locale's upper-case conversion.
std::string ToUpper(const std::string& text, const std::locale& locale);
