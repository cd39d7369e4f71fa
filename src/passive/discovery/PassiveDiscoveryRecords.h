#pragma once

// What discovery taught the passive engine about one entity, with the headers of the announcement
// that carried it; shared by the engine's maps and by every sample that refers to the entity.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "passive/db/RTPSGuidKey.h"
#include "passive/wire/RtpsRecords.h"

// initial followed by two lowercase hexadecimal digits per byte, in byte order.
std::string BytesToHexString(const std::uint8_t* bytes, std::size_t count, std::string initial = {});

class PassiveDiscoveryRecord {
public:
    explicit PassiveDiscoveryRecord(const RTPSUserDataMessage& message);
    PassiveDiscoveryRecord();
    ~PassiveDiscoveryRecord();
    PassiveDiscoveryRecord(const PassiveDiscoveryRecord&) = delete;
    PassiveDiscoveryRecord& operator=(const PassiveDiscoveryRecord&) = delete;

    std::shared_ptr<PacketHeader> packetHeader;
    std::shared_ptr<IPHeader> ipHeader;
    std::shared_ptr<UDPHeader> udpHeader;
    std::shared_ptr<RTPSMessageHeader> rtpsHeader;
    std::shared_ptr<RTPSUserDataMessageHeader> subMessageHeader;
    // GUID prefix text of the RTPS header and the entity id digits, without "0x"; empty until seen.
    std::string guid;
    std::string entityId;
    std::string entityName;
};

class WriterFaults;

class PassiveEndPointDiscoveryRecord : public PassiveDiscoveryRecord {
public:
    explicit PassiveEndPointDiscoveryRecord(const RTPSUserDataMessage& message);
    PassiveEndPointDiscoveryRecord();
    ~PassiveEndPointDiscoveryRecord();

    std::string topicName;
    std::string typeName;
    // The writer's unreadable samples, shared by its records from the one the database takes in on
    // (a record that replaces another takes over its tally).
    std::shared_ptr<WriterFaults> faults;
};

class PassiveParticipantDiscoveryRecord : public PassiveDiscoveryRecord {
public:
    explicit PassiveParticipantDiscoveryRecord(const RTPSUserDataMessage& message);
    ~PassiveParticipantDiscoveryRecord();

    std::int32_t domainId = 0;
    std::array<std::uint8_t, 4> productVersion{};
    std::string productVersionText = "0.0.0.0";
    std::array<std::uint8_t, 2> protocolVersion{};
    std::string protocolVersionText = "0.0";
};

// An announcement read but not yet learnt: what it says about its entity (a record of the kind the
// reading processor makes; empty when it could not be read) and the entity's key. An announcement
// that the entity has gone (disposed or unregistered) names it by its record's guid and its key.
struct ReadAnnouncement {
    std::shared_ptr<PassiveDiscoveryRecord> record;
    RTPSGuidKey key;
    bool gone = false;
};
