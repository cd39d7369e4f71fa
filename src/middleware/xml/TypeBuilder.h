#pragma once

// Builds dynamic types from the definitions under a <types> element: modules, constants, structs,
// unions, enums and typedefs. References must name types defined before them, so the only way a
// type could contain itself is by naming itself, which is refused.

#include <functional>
#include <string>
#include <unordered_map>

#include <pugixml.hpp>

#include "middleware/xml/ScopedNames.h"
#include "middleware/xml/TypeLoader.h"
#include "middleware/xml/XmlSource.h"

namespace mw {

class TypeBuilder {
public:
    // Called for every <include> element met, in document order.
    using IncludeHandler = std::function<void(const XmlSource&, const pugi::xml_node&)>;

    TypeBuilder(TypeRegistry& registry, IncludeHandler onInclude);

    void Build(const XmlSource& source, const pugi::xml_node& types);

private:
    void WalkScope(const pugi::xml_node& scopeNode, ModuleScope& scope, bool topLevel);
    void DefineStruct(const pugi::xml_node& node, const ModuleScope& scope);
    void DefineUnion(const pugi::xml_node& node, const ModuleScope& scope);
    void DefineEnum(const pugi::xml_node& node, const ModuleScope& scope);
    void DefineTypedef(const pugi::xml_node& node, const ModuleScope& scope);
    void DefineConst(const pugi::xml_node& node, const ModuleScope& scope);
    void Register(const pugi::xml_node& node, const std::string& fullName, DynamicTypePtr type);

    // The type a <member>, <typedef> or <discriminator> element declares, with its bounds and dimensions.
    DynamicTypePtr DeclaredType(const pugi::xml_node& node, const ModuleScope& scope);
    DynamicTypePtr ResolveType(const pugi::xml_node& node, std::string_view reference, const ModuleScope& scope);
    MemberDescriptor Member(const pugi::xml_node& node, const ModuleScope& scope);

    std::string NameOf(const pugi::xml_node& node) const;
    bool Flag(const pugi::xml_node& node, const char* attribute) const;
    std::int64_t IntegerValue(const pugi::xml_node& node, const char* attribute, std::string_view text,
                              const ModuleScope& scope) const;
    std::uint32_t Bound(const pugi::xml_node& node, const char* attribute, const ModuleScope& scope) const;
    std::vector<std::uint32_t> Dimensions(const pugi::xml_node& node, const ModuleScope& scope) const;
    std::int64_t Label(const pugi::xml_node& node, std::string_view text, const DynamicTypePtr& discriminator,
                       const ModuleScope& scope) const;
    Extensibility ExtensibilityOf(const pugi::xml_node& node) const;
    // Runs a model factory; its TypeError becomes an error located at the node.
    template <typename Factory>
    DynamicTypePtr Built(const pugi::xml_node& node, Factory&& make) const;
    [[noreturn]] void Fail(const pugi::xml_node& node, const std::string& what) const { source_->Fail(node, what); }

    TypeRegistry& registry_;
    IncludeHandler onInclude_;
    const XmlSource* source_ = nullptr;
    // Full name of the type being built, so that a reference to it is recognised as recursion.
    std::string defining_;
    // Depths of the types met so far.
    std::unordered_map<const DynamicType*, TypeDepth> depths_;
};

}  // namespace mw
