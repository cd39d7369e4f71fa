#pragma once

// The QoS, domain and participant definitions of <dds> documents as plain records. Names and
// references are kept as written; QoS policies are kept as XML trees.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "middleware/provider/XmlTree.h"

namespace mw {

// A <dds> document whose QoS, domain or participant content cannot be used; the message names the
// source, line and element.
class XmlConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class QosKind { PARTICIPANT, PUBLISHER, SUBSCRIBER, TOPIC, DATAREADER, DATAWRITER };

// "participant_qos", "publisher_qos", ...
const char* QosElementName(QosKind kind);
std::optional<QosKind> QosKindOfElement(std::string_view elementName);

// One entity QoS element (<datareader_qos>, ...) of a profile or of an entity definition.
struct EntityQos {
    QosKind kind = QosKind::PARTICIPANT;
    std::string name;
    // Topic name pattern (glob) this element applies to; empty: every topic.
    std::string topicFilter;
    // The base_name attribute, then the <base_name><element> entries, as written.
    std::vector<std::string> baseNames;
    // Every other child element, in document order, known to us or not.
    std::vector<XmlTree> policies;
    // "source:line" for messages.
    std::string location;
};

struct QosProfile {
    std::string library;
    std::string name;
    std::string baseName;
    bool isDefaultQos = false;
    std::vector<EntityQos> qos;
    // Child elements that are no entity QoS element, kept as they are.
    std::vector<XmlTree> otherElements;
    std::string location;

    std::string FullName() const { return library + "::" + name; }
};

struct QosLibrary {
    std::string name;
    std::vector<QosProfile> profiles;
};

struct RegisterTypeDefinition {
    std::string name;
    std::string typeRef;
    std::string kind;
};

struct TopicDefinition {
    std::string name;
    std::string registerTypeRef;
    std::vector<EntityQos> qos;
};

struct DomainDefinition {
    std::string name;
    std::optional<std::int32_t> domainId;
    std::vector<RegisterTypeDefinition> registerTypes;
    std::vector<TopicDefinition> topics;

    const TopicDefinition* FindTopic(std::string_view topicName) const;
    const RegisterTypeDefinition* FindRegisterType(std::string_view typeName) const;
};

struct DomainLibrary {
    std::string name;
    std::vector<DomainDefinition> domains;
};

struct ContentFilterDefinition {
    std::string name;
    std::string kind;
    std::string expression;
    std::vector<std::string> parameters;
};

struct DataReaderDefinition {
    std::string name;
    std::string topicRef;
    std::optional<ContentFilterDefinition> contentFilter;
    std::vector<EntityQos> qos;
};

struct DataWriterDefinition {
    std::string name;
    std::string topicRef;
    std::vector<EntityQos> qos;
};

struct PublisherDefinition {
    std::string name;
    std::vector<EntityQos> qos;
    std::vector<DataWriterDefinition> writers;
};

struct SubscriberDefinition {
    std::string name;
    std::vector<EntityQos> qos;
    std::vector<DataReaderDefinition> readers;
};

struct ParticipantDefinition {
    std::string name;
    std::string domainRef;
    std::string baseName;
    // Types and topics a participant may add to those of its domain.
    std::vector<RegisterTypeDefinition> registerTypes;
    std::vector<TopicDefinition> topics;
    std::vector<EntityQos> qos;
    std::vector<PublisherDefinition> publishers;
    std::vector<SubscriberDefinition> subscribers;
};

struct ParticipantLibrary {
    std::string name;
    std::vector<ParticipantDefinition> participants;
};

// Everything the loaded <dds> documents define, libraries of the same name merged in load order.
struct DdsDefinitions {
    std::vector<QosLibrary> qosLibraries;
    std::vector<DomainLibrary> domainLibraries;
    std::vector<ParticipantLibrary> participantLibraries;

    // By "library::name"; nullptr when absent.
    const DomainDefinition* FindDomain(std::string_view reference) const;
    const ParticipantDefinition* FindParticipant(std::string_view reference) const;
};

}  // namespace mw
