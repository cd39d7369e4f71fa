/*
 * Walks DDS type files with pugixml and records their constants, structures, unions, enums,
 * enumerators, members and typedefs in the configuration's metadata maps. WalkFile parses one file
 * and hands it to a fresh extractor. begin registers the file so it is walked once, for_each
 * dispatches each node by element name, and end resets per-walk state. Between nodes the walker
 * keeps the open module scopes, the last comment seen and the current struct, union or enum, so
 * later nodes are keyed by their enclosing names. An include is walked at once by its own
 * extractor on the same configuration.
 */
#include "config/TypeFilesMetadataExtractor.h"

#include <locale>
#include <stdexcept>

#include "config/EngineDDSConfig.h"
#include "config/QuotedPath.h"
#include "config/XMLParser.h"
#include "core/convert/TextParsers.h"
#include "core/log/EngineLog.h"

namespace fs = std::filesystem;

namespace {

// Parses and walks one file with a fresh walker; parseFailure is the message prefix of a refused file.
void WalkFile(EngineDDSConfig* configuration, const fs::path& file, const fs::path& baseFolder,
              const std::string& parseFailure) {
    // A new extractor per file keeps the module scopes, comment state and current type names of an
    // including file out of the included one.
    TypeFilesMetadataExtractor extractor(configuration);
    extractor.filePath = file;
    extractor.baseFolder = baseFolder;
    VT_LOG(Velorin::debug, "extracting metadata from dds type file  = " + QuotedPath(file));
    pugi::xml_document document;
    if (!document.load_file(file.c_str(), TypeFilesMetadataExtractor::kParseOptions, pugi::encoding_auto)) {
        throw std::runtime_error(parseFailure + file.string());
    }
    document.traverse(extractor);
}

}  // namespace

void XMLParser::ExtractTypeFilesInfo(const TypeFileRecord& record, EngineDDSConfig& configuration) {
    VT_LOG(Velorin::trace, "XMLParser::ExtractTypeFilesInfo");
    WalkFile(&configuration, record.filePath, record.baseFolder,
             "error parsing dds type file (skipping file parsing) ");
}

TypeFilesMetadataExtractor::TypeFilesMetadataExtractor(EngineDDSConfig* configuration) : ddsConfig(configuration) {}

bool TypeFilesMetadataExtractor::begin(pugi::xml_node&) {
    const fs::path normalised = filePath.lexically_normal();
    // Returning false from begin makes pugixml skip the whole traversal, so a file included twice
    // is walked once; the set is keyed by the lexically normalised path, so "a/./b.xml" and
    // "a/b.xml" count as the same file.
    if (!ddsConfig->ExtractedTypeFiles.insert(normalised.string()).second) {
        VT_LOG(Velorin::debug, std::string("TypeFilesMetadataExtractor::begin") + " file " + QuotedPath(normalised) +
                                   " already loaded");
        return false;
    }
    fileConstants.clear();
    return true;
}

bool TypeFilesMetadataExtractor::end(pugi::xml_node&) {
    lastCommentIndex = 0;
    nodeIndex = 0;
    lastComment.clear();
    currentStruct.clear();
    currentEnum.clear();
    currentUnion.clear();
    return true;
}

bool TypeFilesMetadataExtractor::for_each(pugi::xml_node& node) {
    const std::string_view name = node.name();
    const bool isElement = node.type() == pugi::node_element;
    // An include is walked as soon as it is met, so the names it declares are known to the members
    // that follow in this file.
    if (isElement && name == "include") {
        Include(node);
    }
    const auto walkDepth = static_cast<std::size_t>(depth());
    // A module is left when the walk reaches a node at or above the module's depth, so the prefix
    // covers only nodes nested inside it.
    LeaveModules(walkDepth);
    if (isElement && name == "module" && !std::string_view(node.attribute("name").as_string()).empty()) {
        moduleScopes.emplace_back(node.attribute("name").as_string());
        moduleDepth = walkDepth;
    }
    if (node.type() == pugi::node_comment) {
        lastComment = node.value();
        // Only the position is kept: PrecedingComment hands the text to the very next node, e.g. a
        // comment at index 4 documents the node at index 5 and nothing after it.
        lastCommentIndex = nodeIndex;
    }
    if (isElement) {
        if (name == "directive") {
            // A directive's text counts as a comment for the next node, just like an XML comment.
            lastComment = node.text().get();
            lastCommentIndex = nodeIndex;
        } else if (name == "const") {
            Const(node);
        } else if (name == "struct") {
            Struct(node);
        } else if (name == "union") {
            Union(node);
        } else if (name == "enum") {
            Enum(node);
        } else if (name == "member" || name == "typedef") {
            MemberOrTypedef(node, name == "typedef");
        } else if (name == "enumerator") {
            Enumerator(node);
        } else if (name == "discriminator") {
            Discriminator();
        }
    }
    ++nodeIndex;
    return true;
}

std::string TypeFilesMetadataExtractor::ModulePrefix() const {
    // Joins the open module names, each followed by "::", e.g. scopes a and b give "a::b::"; with
    // no open module the prefix is empty.
    std::string prefix;
    for (const auto& scope : moduleScopes) {
        prefix += scope + "::";
    }
    return prefix;
}

std::string TypeFilesMetadataExtractor::PrecedingComment() const {
    // Any node visited in between, whatever its type, discards the comment.
    return nodeIndex == lastCommentIndex + 1 ? lastComment : std::string();
}

void TypeFilesMetadataExtractor::Include(const pugi::xml_node& node) {
    const std::string file = node.attribute("file").as_string();
    if (file.empty()) {
        VT_LOG(Velorin::warning,
               "Include file not defined in include notation. Skipping file loading." + QuotedPath(filePath));
        return;
    }
    // The include is resolved against the base folder of the top file, not the folder of the
    // including file.
    const fs::path included = baseFolder / fs::path(file);
    std::error_code error;
    if (!fs::is_regular_file(included, error)) {
        throw std::runtime_error("included file " + included.string() + " doesn't exist");
    }
    // Includes inside the included file resolve against the same folder.
    WalkFile(ddsConfig, included, baseFolder, "error parsing included file ");
}

void TypeFilesMetadataExtractor::LeaveModules(std::size_t walkDepth) {
    if (walkDepth > moduleDepth) {
        return;
    }
    // Pops one scope per level from the innermost module's depth up to the current depth, e.g.
    // moduleDepth 3 and walkDepth 2 give a count of 2, pop two scopes and leave moduleDepth at 1;
    // the loop stops early when no scope is left.
    for (std::size_t count = moduleDepth - walkDepth + 1; count > 0 && !moduleScopes.empty(); --count) {
        moduleScopes.pop_back();
        if (moduleDepth > 0) {
            --moduleDepth;
        }
    }
}

void TypeFilesMetadataExtractor::AlreadyExists(const char* what, const std::string& key) const {
    throw std::runtime_error(std::string(what) + " allready exists " + key + " . File " + filePath.string());
}

void TypeFilesMetadataExtractor::Const(const pugi::xml_node& node) {
    // Constants are keyed by their module-qualified name, e.g. const N in module a becomes "a::N",
    // which is the form ConvertConstantValue looks up.
    const std::string name = ModulePrefix() + node.attribute("name").as_string();
    const std::string value = node.attribute("value").as_string();
    fileConstants.emplace_back(name, value);
    if (!ddsConfig->ddsConstantsMap.emplace(name, value).second) {
        AlreadyExists("const", name);
    }
    VT_LOG(Velorin::trace, "Added const to map " + name);
}

void TypeFilesMetadataExtractor::Struct(const pugi::xml_node& node) {
    // Members that follow are filed as struct members until a union element switches this off.
    inStruct = true;
    const std::string name = node.attribute("name").as_string();
    currentStruct = ModulePrefix() + name;
    ddsConfig->StructAndUnionNames.insert(currentStruct);
    const std::string_view topLevel = node.attribute("topLevel").as_string();
    const std::string_view nested = node.attribute("nested").as_string();
    Velorin::TypeBasicInfo info;
    info.name = name;
    info.fullName = currentStruct;
    // A struct is nested when topLevel is "0" or "false", or nested is "true" or "1"; without
    // these attributes it is top-level.
    info.isNested = topLevel == "0" || topLevel == "false" || nested == "true" || nested == "1";
    ddsConfig->typesBasicInfo.push_back(info);
    MemberMetadata metadata;
    metadata.userComment = PrecedingComment();
    // This entry, keyed by the qualified struct name, is what a member of this struct's type later
    // merges with.
    if (!ddsConfig->TypeFilesMetadataMap.emplace(currentStruct, metadata).second) {
        AlreadyExists("struct", currentStruct);
    }
    VT_LOG(Velorin::trace, "Added struct to map " + currentStruct);
}

void TypeFilesMetadataExtractor::Union(const pugi::xml_node& node) {
    // Members that follow are filed as union members until the next struct.
    inStruct = false;
    currentUnion = ModulePrefix() + node.attribute("name").as_string();
    ddsConfig->StructAndUnionNames.insert(currentUnion);
    MemberMetadata metadata;
    metadata.userComment = PrecedingComment();
    metadata.isLeaf = false;
    if (!ddsConfig->TypeFilesMetadataMap.emplace(currentUnion, metadata).second) {
        AlreadyExists("union", currentUnion);
    }
    VT_LOG(Velorin::trace, "Added union to map " + currentUnion);
}

void TypeFilesMetadataExtractor::Enum(const pugi::xml_node& node) {
    currentEnum = ModulePrefix() + node.attribute("name").as_string();
    enumHasDefaultLiteral = false;
    MemberMetadata metadata;
    metadata.userComment = PrecedingComment();
    // Enums go to the typedef map, so a member whose type is an enum merges with this entry in the
    // same way as with a typedef.
    if (!ddsConfig->TypedefsMetadataMap.emplace(currentEnum, metadata).second) {
        AlreadyExists("enum", currentEnum);
    }
    VT_LOG(Velorin::trace, "Added enum to map " + currentEnum);
}

void TypeFilesMetadataExtractor::Enumerator(const pugi::xml_node& node) {
    const std::string name = node.attribute("name").as_string();
    EnumeratorMetadata metadata;
    const std::string_view defaultLiteral = node.attribute("defaultLiteral").as_string();
    // Only one enumerator per enum may carry defaultLiteral; Enum resets the flag for each new
    // enum.
    if (defaultLiteral == "1" || defaultLiteral == "true") {
        if (enumHasDefaultLiteral) {
            const std::string message = " enum " + currentEnum +
                                        " has more than 1 enumerator without defaultLiteral flag: " + name +
                                        " .Cannot process file.";
            VT_LOG(Velorin::error, message);
            throw std::runtime_error(message);
        }
        metadata.isDefault = true;
        enumHasDefaultLiteral = true;
    }
    metadata.userComment = PrecedingComment();
    const std::string key = currentEnum + "." + name;
    if (!ddsConfig->EnumsMetadataMap.emplace(key, metadata).second) {
        AlreadyExists("enumerator", key);
    }
    VT_LOG(Velorin::trace, "Added enumerator to map " + key);
}

void TypeFilesMetadataExtractor::Discriminator() {
    // A discriminator's comment is stored only when a comment comes right before it, under the key
    // "<union>.discriminator"; emplace keeps any earlier entry for that key.
    if (nodeIndex == lastCommentIndex + 1) {
        ddsConfig->m_ddsUnionCommentsMap.emplace(currentUnion + ".discriminator", lastComment);
    }
}

std::string TypeFilesMetadataExtractor::ConvertConstantValue(const std::string& text, const std::string& prefix,
                                                             const std::string& qualifiedMemberName,
                                                             const std::string& typeName) const {
    // Boolean literals are normalised to "1" or "0", e.g. "True" gives "1"; any other boolean text
    // falls through to the constant lookup.
    if (typeName == "boolean") {
        const std::string upper = ToUpper(text, std::locale());
        if (text == "1" || upper == "TRUE") {
            return "1";
        }
        if (text == "0" || upper == "FALSE") {
            return "0";
        }
    } else if (typeName == "string" || typeName == "wstring") {
        return text;
    }
    // A name without "::" is taken from the current module, e.g. "MAX" inside module a looks up
    // "a::MAX"; a qualified name is looked up as written.
    const std::string name = text.find("::") == std::string::npos ? prefix + text : text;
    const auto found = ddsConfig->ddsConstantsMap.find(name);
    if (found == ddsConfig->ddsConstantsMap.end()) {
        // Only constants added earlier in the walk, from this file or a file walked before it, can
        // be found.
        throw std::runtime_error("Cannot find constant in ddsConstantsMap: " + name + " for member " +
                                 qualifiedMemberName);
    }
    return found->second;
}
