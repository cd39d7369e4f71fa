#pragma once

// The participant, domain, type, topic and endpoint definitions read from the participant file.

#include <map>
#include <string>

#include "Velorin/EndpointInfo.h"

class DomainInfo {
public:
    DomainInfo() = default;
    DomainInfo(const DomainInfo&) = default;
    DomainInfo& operator=(const DomainInfo&) = default;
    // Leaves the source empty, every text and map included.
    DomainInfo(DomainInfo&& other) noexcept;
    DomainInfo& operator=(DomainInfo&& other) noexcept;
    ~DomainInfo() = default;

    std::string participantName;
    std::string participantLibraryName;
    std::string domainLibraryName;
    std::string domainName;
    // By publisher name + "::" + writer name.
    std::map<std::string, Velorin::EndpointInfo> writersInfo;
    // By reader name alone.
    std::map<std::string, Velorin::EndpointInfo> readersInfo;
    // Registered type name to the name of its type definition.
    std::map<std::string, std::string> typeNameToTypeDef;
    // Topic name to the name of its type definition.
    std::map<std::string, std::string> topicNameToTypeDef;
    std::string configFilePath;
    // Names of the participant's first subscriber and first publisher; empty when it has none.
    std::string subscriberName;
    std::string publisherName;
};
