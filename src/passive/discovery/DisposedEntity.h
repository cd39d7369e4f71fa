#pragma once

// Whether a discovery announcement says that its entity has gone: PID_STATUS_INFO in its inline QoS
// with the disposed or unregistered flag. Vendors name the entity differently: Fast DDS by
// PID_KEY_HASH (the GUID) with no data, Cyclone DDS by a serialized key holding the GUID parameter.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/memory/RecyclingAllocator.h"
#include "passive/db/RTPSGuidKey.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"

class RTPSUserDataMessage;

namespace discovery {

// The key of the entity the DATA disposes or unregisters: its key hash, else the `guidParameter`
// of its serialized key or data, else `fallback` (the sender's own participant for a Data(p)).
// Nothing when the DATA does not dispose or unregister, or names no entity.
std::optional<RTPSGuidKey> DisposedEntity(const RTPSUserDataMessage& message, std::uint16_t guidParameter,
                                          std::optional<RTPSGuidKey> fallback = std::nullopt);

// 24 hexadecimal digits of the key's prefix in wire order and 8 of its entity id, without "0x".
std::string GuidText(const RTPSGuidKey& key);

// What a processor reads from the announcement that `key`'s entity has gone: a record of its kind
// that names the entity.
template <class Record>
ReadAnnouncement GoneAnnouncement(const RTPSUserDataMessage& message, const RTPSGuidKey& key) {
    auto record = memory::MakeRecycled<Record>(message);
    record->guid = GuidText(key);
    return {std::move(record), key, true};
}

}  // namespace discovery
