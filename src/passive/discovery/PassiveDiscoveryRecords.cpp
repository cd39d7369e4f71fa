/*
 * Builds the records that discovery keeps for each entity, and the hexadecimal text used for their
 * GUIDs. A record made from a message gets its own copies of the packet, IP and UDP headers
 * through KeptCopy, while the RTPS and sub-message headers stay shared with the message. The
 * endpoint and participant destructors log the record's GUID at debug (the endpoint one also logs
 * its topic), so the end of an entity's record shows at a higher verbosity than the base's trace
 * lines.
 */
#include "passive/discovery/PassiveDiscoveryRecords.h"

#include "core/log/EngineLog.h"
#include "core/log/RemoteNames.h"

namespace {

// A capture's records share one block with the datagram's bytes; a record the engine keeps for as
// long as the entity is known holds copies, not the whole datagram.
template <class Record>
std::shared_ptr<Record> KeptCopy(const std::shared_ptr<Record>& record) {
    // A null header stays null instead of being copied.
    return record ? std::make_shared<Record>(*record) : nullptr;
}

}  // namespace

std::string BytesToHexString(const std::uint8_t* bytes, std::size_t count, std::string initial) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // One reservation covers both digits of every byte, so the appends do not reallocate; e.g.
    // bytes {0x0A, 0xFF} with initial "0x" give "0x0aff".
    initial.reserve(initial.size() + 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        // The high nibble comes first, so each byte keeps its digits in reading order.
        initial += kDigits[bytes[i] >> 4];
        initial += kDigits[bytes[i] & 0x0F];
    }
    return initial;
}

PassiveDiscoveryRecord::PassiveDiscoveryRecord() {
    VT_LOG(Velorin::trace, "PassiveDiscoveryRecord::PassiveDiscoveryRecord");
}

PassiveDiscoveryRecord::PassiveDiscoveryRecord(const RTPSUserDataMessage& message)
    : packetHeader(KeptCopy(message.packetHeader)),
      ipHeader(KeptCopy(message.ipHeader)),
      udpHeader(KeptCopy(message.udpHeader)),
      rtpsHeader(message.rtpsHeader),
      subMessageHeader(message.header) {
    VT_LOG(Velorin::trace, "PassiveDiscoveryRecord::PassiveDiscoveryRecord");
}

PassiveDiscoveryRecord::~PassiveDiscoveryRecord() {
    VT_LOG(Velorin::trace, "PassiveDiscoveryRecord::~PassiveDiscoveryRecord");
}

PassiveEndPointDiscoveryRecord::PassiveEndPointDiscoveryRecord() {
    VT_LOG(Velorin::trace, "PassiveEndPointDiscoveryRecord::PassiveEndPointDiscoveryRecord");
}

PassiveEndPointDiscoveryRecord::PassiveEndPointDiscoveryRecord(const RTPSUserDataMessage& message)
    : PassiveDiscoveryRecord(message) {
    VT_LOG(Velorin::trace, "PassiveEndPointDiscoveryRecord::PassiveEndPointDiscoveryRecord");
}

PassiveEndPointDiscoveryRecord::~PassiveEndPointDiscoveryRecord() {
    VT_LOG(Velorin::debug,
           "PassiveEndPointDiscoveryRecord::~PassiveEndPointDiscoveryRecord for " + guid + " to Topic " +
               EscapedRemoteName(topicName));
}

PassiveParticipantDiscoveryRecord::PassiveParticipantDiscoveryRecord(const RTPSUserDataMessage& message)
    : PassiveDiscoveryRecord(message) {
    VT_LOG(Velorin::trace, "PassiveParticipantDiscoveryRecord::PassiveParticipantDiscoveryRecord");
}

PassiveParticipantDiscoveryRecord::~PassiveParticipantDiscoveryRecord() {
    VT_LOG(Velorin::debug, "PassiveParticipantDiscoveryRecord::~PassiveParticipantDiscoveryRecord for " + guid);
}
