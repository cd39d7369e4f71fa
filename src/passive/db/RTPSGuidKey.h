#pragma once

// The key of a GUID in the passive engine's maps: the three words of the GUID prefix as the RTPS
// header parser takes them (host order, no byte swap) and the entity id read big-endian, so that the
// entity kind is its lowest byte.

#include <cstdint>
#include <tuple>

struct RTPSGuidKey {
    std::uint32_t entityId = 0;
    std::uint32_t instanceId = 0;
    std::uint32_t appId = 0;
    std::uint32_t hostId = 0;

    // Ordered by host, application, instance, then entity, each unsigned.
    friend bool operator<(const RTPSGuidKey& a, const RTPSGuidKey& b) {
        return std::tie(a.hostId, a.appId, a.instanceId, a.entityId) <
               std::tie(b.hostId, b.appId, b.instanceId, b.entityId);
    }
    friend bool operator==(const RTPSGuidKey&, const RTPSGuidKey&) = default;
};

// A participant's own entity id.
inline constexpr std::uint32_t kParticipantEntityId = 0x000001C1u;

// The key of the participant an entity belongs to: the same GUID prefix.
inline RTPSGuidKey ParticipantOf(const RTPSGuidKey& entity) {
    return {kParticipantEntityId, entity.instanceId, entity.appId, entity.hostId};
}
