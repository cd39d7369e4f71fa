#include "core/convert/JsonConversions.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

bool IsArrayIndexToken(const std::string& token) {
    return !token.empty() && token.find_first_not_of("0123456789") == std::string::npos &&
           (token.size() == 1 || token[0] != '0');
}

// What the document's arrays will hold: whether a position is an array is decided as the library's
// unflatten decides it, by the token with which the position is first reached; an array holds one
// element per index up to the largest index that reaches it.
struct ArrayPositions {
    struct Position {
        bool isArray = false;
        std::uint64_t size = 0;
    };
    std::map<std::string, Position> positions;
    std::uint64_t totalElements = 0;
};

// Refuses a pointer that would index an array beyond the index limit, or make all arrays of the map
// together hold more than the element limit.
void CheckArrayIndexes(const std::string& key, const std::string& pointer, ArrayPositions& arrays) {
    std::string parent;
    std::size_t start = 1;
    while (start <= pointer.size()) {
        std::size_t end = pointer.find('/', start);
        if (end == std::string::npos) {
            end = pointer.size();
        }
        const std::string token = pointer.substr(start, end - start);
        const auto [position, created] = arrays.positions.try_emplace(parent);
        auto& [isArray, size] = position->second;
        if (created) {
            isArray = token == "0";
        }
        if (isArray && IsArrayIndexToken(token)) {
            if (token.size() > 8 || std::stoul(token) > kMaxFlatMapArrayIndex) {
                throw std::runtime_error("Array index " + token + " of field '" + key +
                                         "' is above the largest index " + std::to_string(kMaxFlatMapArrayIndex));
            }
            const std::uint64_t needed = std::stoul(token) + 1;
            if (needed > size) {
                arrays.totalElements += needed - size;
                size = needed;
                if (arrays.totalElements > kMaxFlatMapArrayElements) {
                    throw std::runtime_error("Array index " + token + " of field '" + key +
                                             "' makes the arrays of the map hold more than " +
                                             std::to_string(kMaxFlatMapArrayElements) + " elements together");
                }
            }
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
    // The library unflattens in the order of the pointers, not of the field paths ('.', '[' and ']' sort
    // apart from '/'), so the arrays it will create are worked out in that order too.
    std::map<std::string, const std::string*> fieldOfPointer;
    for (const auto& [key, value] : fields) {
        std::string pointer = FieldPathToJsonPointer(key);
        flat[pointer] = value;
        fieldOfPointer[std::move(pointer)] = &key;
    }
    ArrayPositions arrays;
    for (const auto& [pointer, key] : fieldOfPointer) {
        CheckArrayIndexes(*key, pointer, arrays);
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
