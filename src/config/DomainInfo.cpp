/*
 * Moves a DomainInfo field by field and leaves every field of the source empty. The move
 * constructor default-constructs each member and then hands the work to the move assignment.
 */
#include "config/DomainInfo.h"

#include <utility>

DomainInfo::DomainInfo(DomainInfo&& other) noexcept { *this = std::move(other); }

DomainInfo& DomainInfo::operator=(DomainInfo&& other) noexcept {
    // Self-move returns at once and leaves the object as it was.
    if (this == &other) return *this;
    // std::exchange, not a member move: a moved-from std::string or map is only "valid", not empty.
    participantName = std::exchange(other.participantName, {});
    participantLibraryName = std::exchange(other.participantLibraryName, {});
    domainLibraryName = std::exchange(other.domainLibraryName, {});
    domainName = std::exchange(other.domainName, {});
    writersInfo = std::exchange(other.writersInfo, {});
    readersInfo = std::exchange(other.readersInfo, {});
    typeNameToTypeDef = std::exchange(other.typeNameToTypeDef, {});
    topicNameToTypeDef = std::exchange(other.topicNameToTypeDef, {});
    configFilePath = std::exchange(other.configFilePath, {});
    subscriberName = std::exchange(other.subscriberName, {});
    publisherName = std::exchange(other.publisherName, {});
    return *this;
}
