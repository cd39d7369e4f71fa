#pragma once

// Loading of DDS-XML type descriptions (<types> documents, or the <types> parts of <dds> documents)
// into named dynamic types.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "middleware/types/DynamicType.h"

namespace mw {

// A malformed or unsupported type description; the message names the file and line.
class XmlTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Named types by fully scoped name ("Mod::Sub::Name"), in load order.
class TypeRegistry {
public:
    // Adding the same definition again is a no-op; a second, different definition throws XmlTypeError.
    void Add(const std::string& fullName, DynamicTypePtr type);
    // nullptr when absent.
    DynamicTypePtr Find(std::string_view fullName) const;
    const std::vector<std::string>& Names() const { return names_; }

private:
    std::unordered_map<std::string, DynamicTypePtr> types_;
    std::vector<std::string> names_;
};

// A <types> document, or the <types> elements of a <dds> document; <include file="..."/> resolves
// against the including file's folder.
void LoadTypesFromFile(const std::filesystem::path& file, TypeRegistry& registry);
void LoadTypesFromString(std::string_view xml, TypeRegistry& registry, const std::filesystem::path& baseDir = {});

}  // namespace mw
