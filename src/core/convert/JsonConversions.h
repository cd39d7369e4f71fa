#pragma once

// Conversions between field maps (dotted field paths such as a.b[0].c) and JSON documents.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

// "." and "[" become "/", "]" is dropped, one trailing "/" is removed and a leading "/" added.
// Nothing is escaped.
std::string FieldPathToJsonPointer(const std::string& fieldPath);

// Every value becomes a JSON string placed at its path; a position becomes an array only when it is
// first reached with index 0. An array index above kMaxFlatMapArrayIndex, or arrays holding more
// than kMaxFlatMapArrayElements elements together, are refused.
nlohmann::json FlatMapToJson(const std::map<std::string, std::string>& fields);

// Largest array index a field map may address: one entry must not make the document allocate
// an array of billions of elements.
inline constexpr unsigned long kMaxFlatMapArrayIndex = 16777215;
// Most elements all arrays of one field map may hold together (missing elements are created as
// nulls): a few short entries must not add up to a document of gigabytes.
inline constexpr unsigned long kMaxFlatMapArrayElements = kMaxFlatMapArrayIndex + 1;

// Text of a JSON scalar (numbers with 17 significant digits); anything else is refused.
std::string JsonScalarToString(const nlohmann::json& value, const std::string& fieldPath);
