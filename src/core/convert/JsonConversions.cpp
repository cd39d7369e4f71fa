#include "core/convert/JsonConversions.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

bool IsArrayIndexToken(const std::string& token) {
    return !token.empty() && token.find_first_not_of("0123456789") == std::string::npos &&
           (token.size() == 1 || token[0] != '0');
}

// Refuses a pointer that would index an array beyond the limit. Whether a position is an array is
// decided as the library's unflatten decides it: by the token with which it is first reached.
void CheckArrayIndexes(const std::string& key, const std::string& pointer, std::map<std::string, bool>& isArray) {
    std::string parent;
    std::size_t start = 1;
    while (start <= pointer.size()) {
        std::size_t end = pointer.find('/', start);
        if (end == std::string::npos) {
            end = pointer.size();
        }
        const std::string token = pointer.substr(start, end - start);
        const auto [position, created] = isArray.try_emplace(parent, token == "0");
        if (!created && position->second && IsArrayIndexToken(token) &&
            (token.size() > 8 || std::stoul(token) > kMaxFlatMapArrayIndex)) {
            throw std::runtime_error("Array index " + token + " of field '" + key + "' is above the largest index " +
                                     std::to_string(kMaxFlatMapArrayIndex));
        }
        parent += "/" + token;
        start = end + 1;
    }
}

}  // namespace

std::string FieldPathToJsonPointer(const std::string& fieldPath) {
    std::string result;
    result.reserve(fieldPath.size() + 1);
    for (const char c : fieldPath) {
        if (c == '.' || c == '[') {
            result += '/';
        } else if (c != ']') {
            result += c;
        }
    }
    if (!result.empty() && result.back() == '/') {
        result.pop_back();
    }
    return "/" + result;
}

nlohmann::json FlatMapToJson(const std::map<std::string, std::string>& fields) {
    if (fields.empty()) {
        return nlohmann::json::object();
    }
    nlohmann::json flat = nlohmann::json::object();
    std::map<std::string, bool> isArray;
    for (const auto& [key, value] : fields) {
        const std::string pointer = FieldPathToJsonPointer(key);
        CheckArrayIndexes(key, pointer, isArray);
        flat[pointer] = value;
    }
    return flat.unflatten();
}

std::string JsonScalarToString(const nlohmann::json& value, const std::string& fieldPath) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            return value.get_ref<const std::string&>();
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case nlohmann::json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", value.get<double>());
            return text;
        }
        default:
            throw std::runtime_error("Expected scalar for field '" + fieldPath + "', got " + value.type_name() + ": " +
                                     value.dump());
    }
}
