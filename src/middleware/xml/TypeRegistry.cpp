/*
 * Stores types and constants by full name, accepting a repeated definition only when it matches
 * the first: SameType for types, and for constants also equal value text. It also records which
 * files have been loaded.
 */
#include "middleware/xml/TypeEquality.h"
#include "middleware/xml/TypeLoader.h"

namespace mw {

void TypeRegistry::Add(const std::string& fullName, DynamicTypePtr type) {
    // try_emplace keeps the first definition; names_ grows only on first insertion, so Names lists
    // each type once in load order.
    auto [it, inserted] = types_.try_emplace(fullName, type);
    if (inserted) {
        names_.push_back(fullName);
        return;
    }
    if (!SameType(it->second, type)) throw XmlTypeError("type " + fullName + " is already defined differently");
}

DynamicTypePtr TypeRegistry::Find(std::string_view fullName) const {
    auto it = types_.find(std::string(fullName));
    return it == types_.end() ? nullptr : it->second;
}

void TypeRegistry::AddConstant(const std::string& fullName, XmlConstant constant) {
    auto [it, inserted] = constants_.try_emplace(fullName, constant);
    // A repeat is accepted only when value text and type both match; a constant with value "10"
    // against one with "0xA" is refused.
    if (!inserted && (it->second.value != constant.value || !SameType(it->second.type, constant.type)))
        throw XmlTypeError("constant " + fullName + " is already defined differently");
}

const XmlConstant* TypeRegistry::FindConstant(std::string_view fullName) const {
    auto it = constants_.find(std::string(fullName));
    return it == constants_.end() ? nullptr : &it->second;
}

bool TypeRegistry::MarkFileLoaded(const std::filesystem::path& normalisedPath) {
    // The set's insert reports false for a path already present.
    return loadedFiles_.insert(normalisedPath).second;
}

}  // namespace mw
