/*
 * Looks up entries in the parsed <dds> records. A fixed table maps each QosKind to its element
 * name in both directions. The Find methods search by plain name inside a domain, or by
 * "library::name" across libraries, and return the first match or nullptr.
 */
#include "middleware/provider/DdsDefinitions.h"

#include <array>

namespace mw {

namespace {

constexpr std::array<std::pair<QosKind, const char*>, 6> kQosElements{{
    {QosKind::PARTICIPANT, "participant_qos"},
    {QosKind::PUBLISHER, "publisher_qos"},
    {QosKind::SUBSCRIBER, "subscriber_qos"},
    {QosKind::TOPIC, "topic_qos"},
    {QosKind::DATAREADER, "datareader_qos"},
    {QosKind::DATAWRITER, "datawriter_qos"},
}};

// Splits "library::name" at its only "::".
std::optional<std::pair<std::string_view, std::string_view>> SplitReference(std::string_view reference) {
    // "Lib::Dom" gives ("Lib", "Dom"); "Dom" and "A::B::C" give nothing; "::Dom" gives an empty
    // library name.
    const auto separator = reference.find("::");
    if (separator == std::string_view::npos || reference.find("::", separator + 2) != std::string_view::npos)
        return std::nullopt;
    return std::pair{reference.substr(0, separator), reference.substr(separator + 2)};
}

template <typename Library, typename Member>
auto FindInLibraries(const std::vector<Library>& libraries, std::string_view reference, Member member)
    -> decltype(&((libraries.front().*member).front())) {
    const auto parts = SplitReference(reference);
    if (!parts) return nullptr;
    for (const auto& library : libraries) {
        // Every library with the matching name is searched in order, and the first item found
        // wins.
        if (library.name != parts->first) continue;
        for (const auto& item : library.*member)
            if (item.name == parts->second) return &item;
    }
    return nullptr;
}

template <typename Item>
const Item* FindByName(const std::vector<Item>& items, std::string_view name) {
    // With duplicate names, the earliest entry in the vector is returned.
    for (const auto& item : items)
        if (item.name == name) return &item;
    return nullptr;
}

}  // namespace

const char* QosElementName(QosKind kind) {
    for (const auto& [k, name] : kQosElements)
        if (k == kind) return name;
    // A value outside the table yields an empty string rather than nullptr.
    return "";
}

std::optional<QosKind> QosKindOfElement(std::string_view elementName) {
    for (const auto& [kind, name] : kQosElements)
        if (elementName == name) return kind;
    return std::nullopt;
}

const TopicDefinition* DomainDefinition::FindTopic(std::string_view topicName) const {
    return FindByName(topics, topicName);
}

const RegisterTypeDefinition* DomainDefinition::FindRegisterType(std::string_view typeName) const {
    return FindByName(registerTypes, typeName);
}

const DomainDefinition* DdsDefinitions::FindDomain(std::string_view reference) const {
    return FindInLibraries(domainLibraries, reference, &DomainLibrary::domains);
}

const ParticipantDefinition* DdsDefinitions::FindParticipant(std::string_view reference) const {
    return FindInLibraries(participantLibraries, reference, &ParticipantLibrary::participants);
}

}  // namespace mw
