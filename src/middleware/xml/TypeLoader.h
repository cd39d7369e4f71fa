#pragma once

// Loading of DDS-XML type descriptions (<types> documents, or the <types> parts of <dds> documents)
// into named dynamic types.

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "middleware/types/DynamicType.h"

namespace mw {

class XmlSource;

// A malformed or unsupported type description; the message names the file, line and element.
class XmlTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A <const> definition: its type and its value text (integers in decimal).
struct XmlConstant {
    DynamicTypePtr type;
    std::string value;
};

// Named types by fully scoped name ("Mod::Sub::Name"), in load order.
class TypeRegistry {
public:
    // Adding the same definition again is a no-op; a second, different definition throws XmlTypeError.
    void Add(const std::string& fullName, DynamicTypePtr type);
    // nullptr when absent.
    DynamicTypePtr Find(std::string_view fullName) const;
    const std::vector<std::string>& Names() const { return names_; }

    // Constants by fully scoped name, with the same rule for a second definition.
    void AddConstant(const std::string& fullName, XmlConstant constant);
    const XmlConstant* FindConstant(std::string_view fullName) const;

    // Files whose types were loaded, by normalised absolute path: a file reached again (listed twice,
    // included by two files) is loaded once. Returns false when the file was already marked.
    bool MarkFileLoaded(const std::filesystem::path& normalisedPath);

private:
    std::unordered_map<std::string, DynamicTypePtr> types_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, XmlConstant> constants_;
    std::set<std::filesystem::path> loadedFiles_;
};

// A <types> document, or the <types> elements of a <dds> document; <include file="..."/> resolves
// against the including file's folder. Including a file that is still being loaded (an include
// cycle) is refused; a file loaded before into the same registry is skipped.
void LoadTypesFromFile(const std::filesystem::path& file, TypeRegistry& registry);
// The string's own includes resolve against baseDir (the current directory when empty).
void LoadTypesFromString(std::string_view xml, TypeRegistry& registry, const std::filesystem::path& baseDir = {});
enum class IncludeResolution {
    // The includes of an included file resolve against that file's folder.
    INCLUDING_FILE,
    // Every relative include of the load resolves against the one base folder, as against a working
    // directory.
    FIXED_BASE,
};

// An already parsed document whose own includes resolve against includeBase.
void LoadTypesFromSource(const XmlSource& source, TypeRegistry& registry, const std::filesystem::path& includeBase,
                         IncludeResolution resolution = IncludeResolution::INCLUDING_FILE);

}  // namespace mw
