#pragma once

// Shared helpers of the injector's walks. The lookups take one field-path step in the input, as a JSON
// pointer resolves that step: a member of an object, or a position of an array (a field map with gaps
// yields objects keyed by position, and a position is looked up there too).

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "middleware/types/DynamicType.h"

namespace injection {

inline const nlohmann::json* Member(const nlohmann::json* parent, const std::string& name) {
    if (parent == nullptr || !parent->is_object()) return nullptr;
    const auto found = parent->find(name);
    return found == parent->end() ? nullptr : &*found;
}

inline const nlohmann::json* Position(const nlohmann::json* parent, std::size_t k) {
    if (parent == nullptr) return nullptr;
    if (parent->is_array()) return k < parent->size() ? &(*parent)[k] : nullptr;
    return Member(parent, std::to_string(k));
}

// Null, an empty array or an empty object: a value that stores nothing.
inline bool IsEmptyValue(const nlohmann::json& value) {
    return value.is_null() || (value.is_structured() && value.empty());
}

// Kinds stored from one text.
inline bool IsSimpleKind(mw::TypeKind kind) {
    return mw::IsPrimitive(kind) || kind == mw::TypeKind::ENUMERATION || kind == mw::TypeKind::STRING ||
           kind == mw::TypeKind::WSTRING;
}

}  // namespace injection
