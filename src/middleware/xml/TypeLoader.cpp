#include "middleware/xml/TypeLoader.h"

namespace mw {

void TypeRegistry::Add(const std::string& fullName, DynamicTypePtr type)
{
    auto [it, inserted] = types_.try_emplace(fullName, type);
    if (!inserted) {
        if (it->second != type)
            throw XmlTypeError("type '" + fullName + "' is defined twice");
        return;
    }
    names_.push_back(fullName);
}

DynamicTypePtr TypeRegistry::Find(std::string_view fullName) const
{
    auto it = types_.find(std::string(fullName));
    return it == types_.end() ? nullptr : it->second;
}

void LoadTypesFromFile(const std::filesystem::path& file, TypeRegistry&)
{
    throw XmlTypeError(file.string() + ": type loading is not available yet");
}

void LoadTypesFromString(std::string_view, TypeRegistry&, const std::filesystem::path&)
{
    throw XmlTypeError("type loading is not available yet");
}

}  // namespace mw
