#include "passive/discovery/PassiveDiscoveryRecords.h"

#include "core/log/EngineLog.h"
#include "core/log/RemoteNames.h"

std::string BytesToHexString(const std::uint8_t* bytes, std::size_t count, std::string initial) {
    static constexpr char kDigits[] = "0123456789abcdef";
    initial.reserve(initial.size() + 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        initial += kDigits[bytes[i] >> 4];
        initial += kDigits[bytes[i] & 0x0F];
    }
    return initial;
}

PassiveDiscoveryRecord::PassiveDiscoveryRecord() {
    VT_LOG(Velorin::trace, "PassiveDiscoveryRecord::PassiveDiscoveryRecord");
}

PassiveDiscoveryRecord::PassiveDiscoveryRecord(const RTPSUserDataMessage& message)
    : packetHeader(message.packetHeader),
      ipHeader(message.ipHeader),
      udpHeader(message.udpHeader),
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
