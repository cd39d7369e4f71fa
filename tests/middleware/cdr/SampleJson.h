#pragma once

// Test helpers: a decoded sample as JSON in the layout of the traffic fixtures' expected values, and a
// comparison that tells float zero signs apart and names the first differing path.

#include <nlohmann/json.hpp>
#include <string>

#include "middleware/data/DynamicData.h"

namespace vt_test {

// Structures as objects in member order (unset optional members null), unions as {"_d": ..., member},
// enumerations by value, chars as one-character strings, wide text as UTF-8, octets as numbers, arrays as
// nested lists by dimension, sequences as lists.
nlohmann::ordered_json SampleToJson(const mw::DynamicData& sample);

// Empty when equal, else the path and both values of the first difference.
std::string JsonDifference(const nlohmann::ordered_json& expected, const nlohmann::ordered_json& actual,
                           const std::string& path = "");

std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace vt_test
