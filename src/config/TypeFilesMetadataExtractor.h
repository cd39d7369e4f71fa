#pragma once

// Walks one type file (or the types of a DDS file) and stores its documentation, bounds, defaults,
// constants and structure list in the configuration's metadata maps. One walker per file; an include
// is walked by a walker of its own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "dissection/Column.h"

class EngineDDSConfig;

class TypeFilesMetadataExtractor : public pugi::xml_tree_walker {
public:
    // Comments kept as written, text trimmed and held by its element, nothing expanded.
    static constexpr unsigned int kParseOptions =
        pugi::parse_comments | pugi::parse_trim_pcdata | pugi::parse_embed_pcdata;

    explicit TypeFilesMetadataExtractor(EngineDDSConfig* ddsConfig);

    // False for a file walked before: nothing of it is extracted twice.
    bool begin(pugi::xml_node& node) override;
    // Handles one node; every refusal is raised as std::runtime_error.
    bool for_each(pugi::xml_node& node) override;
    bool end(pugi::xml_node& node) override;

    // A min, max or default text that is not a number: a boolean literal, a string's text, or a constant's name
    // (looked up with the module prefix when it has no "::").
    std::string ConvertConstantValue(const std::string& text, const std::string& prefix,
                                     const std::string& qualifiedMemberName, const std::string& typeName) const;

    std::vector<std::string> moduleScopes;
    std::size_t moduleDepth = 0;
    std::string lastComment;
    std::int32_t lastCommentIndex = 0;
    std::int32_t nodeIndex = 0;
    std::string currentStruct;
    std::string currentEnum;
    bool enumHasDefaultLiteral = false;
    std::string currentUnion;
    bool inStruct = false;
    EngineDDSConfig* ddsConfig;
    std::filesystem::path filePath;
    std::filesystem::path baseFolder;
    std::vector<std::pair<std::string, std::string>> fileConstants;

private:
    std::string ModulePrefix() const;
    // The comment of the node visited just before this one, if it was a comment or directive.
    std::string PrecedingComment() const;
    void Include(const pugi::xml_node& node);
    void LeaveModules(std::size_t depth);
    void Const(const pugi::xml_node& node);
    void Struct(const pugi::xml_node& node);
    void Union(const pugi::xml_node& node);
    void Enum(const pugi::xml_node& node);
    void Enumerator(const pugi::xml_node& node);
    void Discriminator();
    void MemberOrTypedef(const pugi::xml_node& node, bool isTypedef);
    void AppendRos2Constants(MemberMetadata& metadata) const;
    [[noreturn]] void AlreadyExists(const char* what, const std::string& key) const;
};
