// The member and typedef steps of the type-file walk: bounds, defaults, optional and key marks, the
// referenced type's documentation, range checks and ROS 2 constants.

#include <algorithm>
#include <stdexcept>

#include "config/EngineDDSConfig.h"
#include "config/MemberMetadataMerge.h"
#include "config/TypeFilesMetadataExtractor.h"
#include "config/XMLParser.h"
#include "core/convert/TextConversions.h"
#include "core/log/EngineLog.h"

namespace {

// An attribute is set only when it is "1" or "true"; if it is absent or holds any other text, it
// is unset.
bool IsSet(const pugi::xml_node& node, const char* attribute) {
    const std::string_view value = node.attribute(attribute).as_string();
    return value == "1" || value == "true";
}

}  // namespace

void TypeFilesMetadataExtractor::MemberOrTypedef(const pugi::xml_node& node, bool isTypedef) {
    const std::string prefix = ModulePrefix();
    const std::string name = node.attribute("name").as_string();
    const std::string qualifiedName = prefix + name;
    const std::string typeName = node.attribute("type").as_string();
    const std::string file = filePath.string();

    MemberMetadata metadata;
    // Non-numeric min, max and default texts are resolved through ConvertConstantValue, e.g.
    // max="MAX" with const MAX = 10 in the same module stores "10"; an absent attribute stays
    // empty.
    const auto valueText = [&](const char* attribute) {
        std::string text = node.attribute(attribute).as_string();
        if (!text.empty() && !IsNumericString(text)) {
            text = ConvertConstantValue(text, prefix, qualifiedName, typeName);
        }
        return text;
    };
    metadata.min = valueText("min");
    metadata.max = valueText("max");
    metadata.defaultValue = valueText("default");
    metadata.unit = node.attribute("unit").as_string();
    metadata.isOptional = IsSet(node, "optional");
    // A member may not be both key and optional; the key mark is checked but not stored.
    if (IsSet(node, "key") && metadata.isOptional) {
        throw std::runtime_error("member " + name + " (file: " + file + ") cannot be key and optional.");
    }
    metadata.userComment = PrecedingComment();

    // For a named type, a struct or union is looked up in the struct map and anything else in the
    // typedef map, which also holds enums.
    if (typeName == "nonBasic") {
        metadata.nonBasicTypeName = node.attribute("nonBasicTypeName").as_string();
        // An unqualified type name is taken to be in the current module.
        if (metadata.nonBasicTypeName.find("::") == std::string::npos) {
            metadata.nonBasicTypeName = prefix + metadata.nonBasicTypeName;
        }
        // Struct and Union fill the name set and the struct map together, so at() finds the entry.
        if (ddsConfig->StructAndUnionNames.contains(metadata.nonBasicTypeName)) {
            metadata.isLeaf = false;
            // isLeaf is set before the merge because MergeMemberMetadata takes the flags from the
            // member and the type kind from the named type.
            metadata = MergeMemberMetadata(metadata, ddsConfig->TypeFilesMetadataMap.at(metadata.nonBasicTypeName));
        } else if (const auto named = ddsConfig->TypedefsMetadataMap.find(metadata.nonBasicTypeName);
                   named != ddsConfig->TypedefsMetadataMap.end()) {
            metadata = MergeMemberMetadata(metadata, named->second);
            // The check runs after merging, so bounds and defaults inherited from a typedef are
            // checked together with the member's own; struct and union members are not
            // range-checked.
            if (!XMLParser::CheckRangesValidity(metadata, name, metadata.typeKind)) {
                throw std::runtime_error("field/member/typedef " + name + " (file: " + file +
                                         ") min / max / defaultValue attributes are not in range.Should be minValue "
                                         "<= defaultValue <= maxValue. Also, default notation is not applicable for "
                                         "optional members");
            }
        } else {
            throw std::runtime_error("No type found for nonBasicType: " + metadata.nonBasicTypeName + " in file " +
                                     file);
        }
    } else {
        // The check is on whether the attribute is present, so even an empty nonBasicTypeName
        // beside a basic type is refused.
        if (node.attribute("nonBasicTypeName")) {
            throw std::runtime_error("Member " + qualifiedName + " in struct " + currentStruct +
                                     " cannot have a basic type definition and a nonBasicTypeName definition. File " +
                                     file);
        }
        metadata.typeKind = XMLParser::TypeNameToTypeKind(typeName);
        if (!XMLParser::CheckRangesValidity(metadata, name, metadata.typeKind)) {
            throw std::runtime_error("field/member/typedef " + name + " (file: " + file +
                                     ") min / max / defaultValue attributes are not in range. Should be minValue <= "
                                     "defaultValue <= maxValue. Also, default notation is not applicable of optional "
                                     "members");
        }
        // The ROS 2 constants text is added only to byte members, and only when the configuration
        // enables it.
        if (ddsConfig->parseROS2Constants && typeName == "byte") {
            AppendRos2Constants(metadata);
        }
    }

    // Typedefs are keyed by qualified name, struct members by "<struct>.<member>" and union
    // members by "<union>.<member>", each using the last struct or union opened.
    if (isTypedef) {
        if (!ddsConfig->TypedefsMetadataMap.emplace(qualifiedName, metadata).second) {
            AlreadyExists("typedef", qualifiedName);
        }
        VT_LOG(Velorin::trace, "Added typedef to map " + qualifiedName);
    } else if (inStruct) {
        const std::string key = currentStruct + "." + name;
        if (!ddsConfig->TypeFilesMetadataMap.emplace(key, metadata).second) {
            AlreadyExists("member", key);
        }
        VT_LOG(Velorin::trace, "Added member to map " + key);
    } else {
        const std::string key = currentUnion + "." + name;
        // A union member is stored twice: its comment alone in the union comments map, and its
        // full metadata in the union members map.
        if (!ddsConfig->m_ddsUnionCommentsMap.emplace(key, metadata.userComment).second) {
            AlreadyExists("union member", key);
        }
        VT_LOG(Velorin::trace, "Added union member to map " + key);
        if (!ddsConfig->UnionMembersMetadataMap.emplace(key, metadata).second) {
            AlreadyExists("union member", key);
        }
        VT_LOG(Velorin::trace, "Added union member to map " + key);
    }
}

void TypeFilesMetadataExtractor::AppendRos2Constants(MemberMetadata& metadata) const {
    const std::string withoutUnderscore = currentStruct + "Constants";
    const std::string withUnderscore = currentStruct + "_Constants";
    std::string list;
    // Keeps constants under the struct's name plus "Constants" or "_Constants", e.g.
    // "pkg::Msg_Constants::MODE_A" with value 2 for struct "pkg::Msg" gives the line "MODE_A = 2".
    for (const auto& [constantName, value] : fileConstants) {
        std::size_t scopeLength = 0;
        if (constantName.starts_with(withoutUnderscore)) {
            scopeLength = withoutUnderscore.size();
        } else if (constantName.starts_with(withUnderscore)) {
            scopeLength = withUnderscore.size();
        } else {
            continue;
        }
        // The "::" after the scope; a constant named like the scope itself has none to drop.
        list += constantName.substr(std::min(constantName.size(), scopeLength + 2)) + " = " + value + "\n";
    }
    if (!list.empty()) {
        // The list is appended directly after any existing comment, under a header that names the
        // scope without the underscore.
        metadata.userComment += "ROS2 constants under namespace " + withoutUnderscore + ":\n" + list;
    }
}
