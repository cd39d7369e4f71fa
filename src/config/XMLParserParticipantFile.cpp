// Participant files: the chosen participant with its domain, registered types, topics and endpoints, and
// the QoS profile names later definitions may refer to.

#include <set>
#include <stdexcept>
#include <string>

#include "config/EngineDDSConfig.h"
#include "config/QuotedPath.h"
#include "config/XMLParser.h"
#include "core/convert/TextConversions.h"
#include "core/log/EngineLog.h"

namespace fs = std::filesystem;

namespace {

// pugixml's as_string returns "" for a missing attribute, so every check below treats a missing
// attribute and an empty one alike.
std::string Attribute(const pugi::xml_node& node, const char* name) { return node.attribute(name).as_string(); }

// "a::b" as its two parts; anything else (no "::", or more than one) is refused with formatMessage.
std::pair<std::string, std::string> SplitQualifiedPair(const std::string& text, const char* formatMessage) {
    // The find check and the part count both have to pass. For example, "lib::part" gives {"lib",
    // "part"}, while "libpart" and "lib::a::b" are refused.
    const auto parts = SplitString(text, "::");
    if (text.find("::") == std::string::npos || parts.size() != 2) {
        throw std::runtime_error(formatMessage);
    }
    return {parts[0], parts[1]};
}

// A QoS element's base_name attribute and its base_name lists.
void CheckQosElement(const pugi::xml_node& qos, EngineDDSConfig* configuration, const std::string& missingPrefix,
                     const std::string& missingSuffix) {
    // A null configuration skips every QoS profile check, both this attribute and the nested
    // base_name lists.
    const std::string baseName = Attribute(qos, "base_name");
    if (!baseName.empty() && configuration != nullptr && !configuration->knownQosProfiles.contains(baseName)) {
        throw std::runtime_error(missingPrefix + baseName + missingSuffix);
    }
    // The attribute is checked first, so a bad attribute is reported before any bad nested entry.
    XMLParser::CheckQosBaseName(qos, configuration);
}

// Returns a reference into domainInfo's topic map, so the topics must already be mapped. An
// endpoint whose topic_ref names no mapped topic is refused.
const std::string& TypeDefOfTopic(const DomainInfo& domainInfo, const std::string& topic, const std::string& endpoint) {
    const auto found = domainInfo.topicNameToTypeDef.find(topic);
    if (found == domainInfo.topicNameToTypeDef.end()) {
        // The writer's text names a DataReader too.
        throw std::runtime_error("Can't find a matching TopicName - " + topic + " to DataReader - " + endpoint +
                                 " .Make sure DDS configuration files are defined correctly");
    }
    return found->second;
}

Velorin::EndpointInfo Endpoint(const std::string& name, const std::string& parent, const std::string& topic,
                               const std::string& typeDef) {
    Velorin::EndpointInfo info;
    info.entityName = name;
    info.parentName = parent;
    // For example, publisher "pub" with writer "w1" gives "pub::w1".
    info.entityFullName = parent + "::" + name;
    info.topicName = topic;
    info.typeName = typeDef;
    return info;
}

// Readers and writers differ only in their texts and in the key of their map.
struct EndpointKind {
    const char* qosElement;
    const char* nullName;
    const char* nullTopicPrefix;
    const char* qosOwner;  // "reader", "writer"
    const char* duplicate;
    const char* mapped;
    // Readers are keyed by their own name and writers by parent::name. Two readers named "r" under
    // different subscribers therefore collide as duplicates, while two writers named "w" under
    // different publishers do not.
    bool keyedByFullName;
};

constexpr EndpointKind kReader{
    "datareader_qos",
    "Found a DataReader with null name. Make sure DDS configuration files are defined correctly",
    "Found a DataReader ",
    "reader",
    "Duplicate endpoint definitions were found for DR - ",
    "Mapped reader #",
    false};
constexpr EndpointKind kWriter{
    "datawriter_qos",
    "Found a Datawriter with null name. Make sure DDS configuration files are defined correctly",
    "Found a Datawriter ",
    "writer",
    "Duplicate endpoint definitions were found for DW - ",
    "Mapped writer #",
    true};

// Checks run in a fixed order: a missing name, then a missing topic, then an unknown topic, then
// bad QoS profiles. Only then is the endpoint added to into, under the key chosen by kind.
void MapEndpoint(const EndpointKind& kind, const pugi::xml_node& endpoint, const std::string& parent,
                 DomainInfo& domainInfo, std::map<std::string, Velorin::EndpointInfo>& into,
                 EngineDDSConfig* configuration) {
    const std::string name = Attribute(endpoint, "name");
    if (name.empty()) {
        throw std::runtime_error(kind.nullName);
    }
    const std::string topic = Attribute(endpoint, "topic_ref");
    if (topic.empty()) {
        throw std::runtime_error(kind.nullTopicPrefix + name +
                                 " with null topic.Make sure DDS configuration files are defined correctly");
    }
    // A copy is taken, so the entry below owns its own type definition text.
    const std::string typeDef = TypeDefOfTopic(domainInfo, topic, name);
    for (const auto& qos : endpoint.children(kind.qosElement)) {
        CheckQosElement(qos, configuration, "Cannot find base qos profile - '",
                        "' for " + std::string(kind.qosOwner) + " - '" + name + "'");
    }
    Velorin::EndpointInfo info = Endpoint(name, parent, topic, typeDef);
    const std::string key = kind.keyedByFullName ? info.entityFullName : name;
    // The full name is copied before info is moved into the map, because it is still needed for
    // the log line.
    const std::string fullName = info.entityFullName;
    // emplace never overwrites, so a second endpoint with the same key is refused, and the first
    // one stays in the map.
    if (!into.emplace(key, std::move(info)).second) {
        throw std::runtime_error(kind.duplicate + key);
    }
    VT_LOG(Velorin::debug,
           kind.mapped + key + " - " + fullName + " to Topic name - " + topic + " with Type definition - " + typeDef);
}

// Subscribers and publishers likewise.
struct GroupKind {
    const char* qosElement;
    const char* nullName;
    const char* duplicate;
    const char* missingQos;
    const char* endpointElement;
    // A reference to kReader or kWriter, which live for the whole program.
    const EndpointKind& endpoint;
};

constexpr GroupKind kSubscriber{"subscriber_qos",
                                "Found a null subscriber name. Make sure DDS configuration files are defined correctly",
                                "Duplicate subscriber definitions were found for - '",
                                "Cannot find subscriber base_name qos profile - '",
                                "data_reader",
                                kReader};
constexpr GroupKind kPublisher{"publisher_qos",
                               "Found a null publisher name. Make sure DDS configuration files are defined correctly",
                               "Duplicate publisher definitions were found for - '",
                               "Cannot find publisher base_name qos profile - '",
                               "data_writer",
                               kWriter};

// seen spans every group of one kind within a participant, so a repeated group name throws. Only
// the first group name recorded in seen is written to firstName.
void MapGroup(const GroupKind& kind, const pugi::xml_node& group, std::set<std::string>& seen, std::string& firstName,
              DomainInfo& domainInfo, std::map<std::string, Velorin::EndpointInfo>& into,
              EngineDDSConfig* configuration) {
    const std::string name = Attribute(group, "name");
    if (name.empty()) {
        throw std::runtime_error(kind.nullName);
    }
    if (!seen.insert(name).second) {
        throw std::runtime_error(kind.duplicate + name + "'");
    }
    // The size is 1 only right after the first name is inserted, so later groups leave firstName
    // unchanged.
    if (seen.size() == 1) {
        firstName = name;
    }
    // Children are visited in document order, so QoS and endpoint elements may interleave.
    // Elements with any other name are ignored.
    for (const auto& child : group.children()) {
        const std::string_view childName = child.name();
        if (childName == kind.qosElement) {
            CheckQosElement(child, configuration, kind.missingQos, "'");
        } else if (childName == kind.endpointElement) {
            MapEndpoint(kind.endpoint, child, name, domainInfo, into, configuration);
        }
    }
}

}  // namespace

// Returns the first matching child, or an empty node when none matches. The attribute must be
// present, so an empty attributeValue matches only an attribute that is present but empty.
pugi::xml_node FindChildByAttribute(const pugi::xml_node& node, const std::string& elementName,
                                    const std::string& attributeName, const std::string& attributeValue) {
    for (const auto& child : node.children(elementName.c_str())) {
        const auto attribute = child.attribute(attributeName.c_str());
        if (attribute && attributeValue == attribute.value()) {
            return child;
        }
    }
    return {};
}

// Picks a participant either from the qualified name given or from the first participant in the
// file. It then maps the participant's domain, and after that its subscribers and publishers.
DomainInfo XMLParser::ParseDDSParticipantConfigFile(const fs::path& path, EngineDDSConfig* configuration,
                                                    const std::string& participantName) {
    VT_LOG(Velorin::debug, "Parsing DDS_participant_config file : " + QuotedPath(path));
    DomainInfo domainInfo;
    domainInfo.configFilePath = path.string();
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(path.c_str());
    if (!parsed) {
        VT_LOG(Velorin::error,
               "Error parsing  " + path.string() + ". Error " + std::to_string(parsed.status) + parsed.description());
        // The parse details go only to the log, and the thrown message is empty.
        throw std::runtime_error("");
    }
    const pugi::xml_node root = document.document_element();

    if (!participantName.empty()) {
        // A given name must be "library::participant". Whatever the file holds, that name is then
        // looked up below.
        std::tie(domainInfo.participantLibraryName, domainInfo.participantName) =
            SplitQualifiedPair(participantName,
                               "domainParticipantName is not in the correct format. Should be "
                               "domain_participant_library::domain_participant");
    } else {
        // Without a given name, the first domain_participant_library and its first
        // domain_participant are taken. If the library is missing, both lookups yield empty nodes
        // and empty names.
        const pugi::xml_node library = root.child("domain_participant_library");
        domainInfo.participantLibraryName = Attribute(library, "name");
        if (domainInfo.participantLibraryName.empty()) {
            VT_LOG(Velorin::info,
                   "No domain_participant_library was found in file. Skip domain_participant parsing. Parsing only the "
                   "the first domain_library::Domain");
        }
        domainInfo.participantName = Attribute(library.child("domain_participant"), "name");
        if (domainInfo.participantName.empty()) {
            VT_LOG(Velorin::info, "No domain_participant was found in file. Skip domain_participant parsing");
        }
        // If either name is missing, the first domain_library and its first domain are mapped
        // instead, and no endpoints are read.
        if (domainInfo.participantLibraryName.empty() || domainInfo.participantName.empty()) {
            const pugi::xml_node domainLibrary = root.child("domain_library");
            domainInfo.domainLibraryName = Attribute(domainLibrary, "name");
            domainInfo.domainName = Attribute(domainLibrary.child("domain"), "name");
            return MapDDSDomainConfiguration(document, domainInfo, configuration);
        }
    }

    // The library is looked up again by name, which finds the first library carrying that name.
    const pugi::xml_node library =
        FindChildByAttribute(root, "domain_participant_library", "name", domainInfo.participantLibraryName);
    if (!library) {
        throw std::runtime_error("Cannot find participantLibraryNode in provided dds files : " +
                                 domainInfo.participantLibraryName);
    }
    const std::string participantFullName = domainInfo.participantLibraryName + "::" + domainInfo.participantName;
    const pugi::xml_node participant =
        FindChildByAttribute(library, "domain_participant", "name", domainInfo.participantName);
    if (!participant) {
        throw std::runtime_error("Cannot find participant in provided dds files : " + participantFullName);
    }
    const std::string domainRef = Attribute(participant, "domain_ref");
    if (domainRef.empty()) {
        throw std::runtime_error("No domain_ref attribute defined for the participant in provided dds files : " +
                                 participantFullName);
    }
    // domain_ref must be "domain_library::domain", for example "Lib::Dom".
    std::tie(domainInfo.domainLibraryName, domainInfo.domainName) =
        SplitQualifiedPair(domainRef, "domain is not in the correct format. Should be domain_library::domain");
    // The domain has to be mapped first, because each endpoint looks up its topic in the topic map
    // built there.
    MapDDSDomainConfiguration(document, domainInfo, configuration);
    MapDDSEndpoints(domainInfo, participant, configuration);
    return domainInfo;
}

// Any failure while finding the domain or mapping its types and topics is thrown again with a
// "MapDDSDomainConfiguration Error " prefix. On success it returns a copy of domainInfo.
DomainInfo XMLParser::MapDDSDomainConfiguration(const pugi::xml_document& document, DomainInfo& domainInfo,
                                                EngineDDSConfig* configuration) {
    try {
        const pugi::xml_node library =
            FindChildByAttribute(document.document_element(), "domain_library", "name", domainInfo.domainLibraryName);
        if (!library) {
            throw std::runtime_error("Cannot find domainLibraryNode in provided dds files : " +
                                     domainInfo.domainLibraryName);
        }
        const pugi::xml_node domain = FindChildByAttribute(library, "domain", "name", domainInfo.domainName);
        if (!domain) {
            throw std::runtime_error("Cannot find domainNode in provided dds files : " + domainInfo.domainLibraryName +
                                     "::" + domainInfo.domainName);
        }
        MapTypeNameToTypeDef(domainInfo, domain, configuration);
        MapTopicNameToTypeDef(domainInfo, domain);
        return domainInfo;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("MapDDSDomainConfiguration Error ") + e.what());
    }
}

// Each register_type maps its name to a type definition. For kind "userGenerated" the name serves
// as its own definition; otherwise type_ref is required. For example, name="T" type_ref="M::T"
// maps "T" to "M::T".
void XMLParser::MapTypeNameToTypeDef(DomainInfo& domainInfo, const pugi::xml_node& domain,
                                     EngineDDSConfig* configuration) {
    VT_LOG(Velorin::debug, "XMLParser::MapTypeNameToTypeDef");
    for (const auto& registerType : domain.children("register_type")) {
        const std::string name = Attribute(registerType, "name");
        if (name.empty()) {
            throw std::runtime_error("Found a null typeName in loaded DDS participant xml");
        }
        std::string typeDef;
        if (Attribute(registerType, "kind") == "userGenerated") {
            VT_LOG(Velorin::debug, "Mapped a legacy compiled-type typeName: " + name);
            typeDef = name;
        } else {
            typeDef = Attribute(registerType, "type_ref");
            if (typeDef.empty()) {
                throw std::runtime_error("Can't find a type definition for typeName " + name);
            }
            VT_LOG(Velorin::debug, "Mapped dynamic-type style typeName: " + name);
        }
        // With a configuration, the definition must be among the loaded type files, so in the
        // example above "M::T" must be known there.
        if (configuration != nullptr && !configuration->TypeFilesMetadataMap.contains(typeDef)) {
            throw std::runtime_error("Can't find a type in loaded type files: " + typeDef);
        }
        // Names must be unique, but two names may share one definition.
        if (!domainInfo.typeNameToTypeDef.emplace(name, typeDef).second) {
            throw std::runtime_error("Duplicate typeName-typeDef pair was found to:" + name);
        }
        VT_LOG(Velorin::debug, "Mapped typeName - " + name + " To typeDefinition - " + typeDef);
    }
}

// This must run after the type names are mapped. A topic refers to a register_type's name, not its
// type_ref, and takes that type's definition.
void XMLParser::MapTopicNameToTypeDef(DomainInfo& domainInfo, const pugi::xml_node& domain) {
    VT_LOG(Velorin::debug, "XMLParser::MapTopicNameToTypeDef");
    for (const auto& topic : domain.children("topic")) {
        const std::string name = Attribute(topic, "name");
        if (name.empty()) {
            throw std::runtime_error("Found a null topicName in loaded DDS participant xml");
        }
        const std::string reference = Attribute(topic, "register_type_ref");
        if (reference.empty()) {
            throw std::runtime_error(
                "Found a with typeRefName with Null name. Make sure DDS configuration files are defined correctly");
        }
        const auto found = domainInfo.typeNameToTypeDef.find(reference);
        if (found == domainInfo.typeNameToTypeDef.end()) {
            // The hint repeats the reference as type_ref, which fits only a definition with the
            // same name as the reference.
            throw std::runtime_error("Can't find a matching TypeName to TypeRefName - " + reference +
                                     ". Need to add to xml a tag <register_type name=" + reference +
                                     " type_ref=" + reference + "/>");
        }
        // A repeated topic name is refused, and the first mapping is kept.
        if (!domainInfo.topicNameToTypeDef.emplace(name, found->second).second) {
            throw std::runtime_error("Duplicate topics were found for: " + name);
        }
        VT_LOG(Velorin::debug, "Mapped topicName - " + name + " To typeDefinition - " + found->second);
    }
}

// Only direct children of the participant are read. The subscriber and publisher sets are local,
// so group names are checked for repeats within this participant alone.
void XMLParser::MapDDSEndpoints(DomainInfo& domainInfo, const pugi::xml_node& participant,
                                EngineDDSConfig* configuration) {
    VT_LOG(Velorin::debug, "XMLParser::MapDDSEndpoints");
    std::set<std::string> subscribers;
    std::set<std::string> publishers;
    for (const auto& child : participant.children()) {
        const std::string_view name = child.name();
        if (name == "participant_qos") {
            CheckQosElement(child, configuration, "Cannot find participant base_name qos profile - '", "'");
        } else if (name == "subscriber") {
            // domainInfo.subscriberName ends up as the first subscriber's name, and
            // domainInfo.publisherName likewise for publishers.
            MapGroup(kSubscriber, child, subscribers, domainInfo.subscriberName, domainInfo, domainInfo.readersInfo,
                     configuration);
        } else if (name == "publisher") {
            MapGroup(kPublisher, child, publishers, domainInfo.publisherName, domainInfo, domainInfo.writersInfo,
                     configuration);
        }
    }
}

// Each child of a base_name element is checked. An element child contributes its text, and a plain
// text child contributes its value. For example, <base_name><element>Lib::P</element></base_name>
// checks "Lib::P".
void XMLParser::CheckQosBaseName(const pugi::xml_node& qos, EngineDDSConfig* configuration) {
    for (const auto& baseName : qos.children("base_name")) {
        for (const auto& entry : baseName.children()) {
            // Empty entries, such as whitespace-free comments or empty elements, are skipped by
            // the empty-text test below.
            const std::string text =
                entry.type() == pugi::node_element ? entry.text().get() : std::string(entry.value());
            if (!text.empty() && configuration != nullptr && !configuration->knownQosProfiles.contains(text)) {
                throw std::runtime_error("Cannot find base_name qos profile - '" + text + "'");
            }
        }
    }
}

// Registers each profile as library::profile, in document order. A base_name must therefore name a
// profile already registered, either fully qualified or by its name within the same library. With
// no configuration nothing is registered.
void XMLParser::MapQosProfiles(const pugi::xml_node& root, EngineDDSConfig* configuration) {
    if (configuration == nullptr) {
        return;
    }
    auto& known = configuration->knownQosProfiles;
    for (const auto& library : root.children("qos_library")) {
        const std::string libraryName = Attribute(library, "name");
        for (const auto& profile : library.children("qos_profile")) {
            const std::string fullName = libraryName + "::" + Attribute(profile, "name");
            // A profile without a name registers as "library::". A second one in the same library
            // is then refused as a duplicate.
            if (!known.insert(fullName).second) {
                throw std::runtime_error("Duplicate qos profiles definitions were found for - " + fullName);
            }
            const std::string baseName = Attribute(profile, "base_name");
            // For example, in library "L" a profile with base_name "A" is accepted if "A" or
            // "L::A" was registered earlier. A base defined later in the file is refused.
            if (!baseName.empty() && !known.contains(baseName) && !known.contains(libraryName + "::" + baseName)) {
                throw std::runtime_error("Cannot find a base_name = '" + baseName + "' for profile - " + fullName);
            }
        }
    }
}
