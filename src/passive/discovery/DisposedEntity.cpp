#include "passive/discovery/DisposedEntity.h"

#include <cstring>
#include <span>

#include "passive/discovery/ParameterList.h"
#include "passive/wire/RtpsRecords.h"

namespace discovery {

namespace {

constexpr std::uint16_t kKeyHash = 0x0070;
constexpr std::uint16_t kStatusInfo = 0x0071;
constexpr std::uint8_t kDisposed = 0x01;
constexpr std::uint8_t kUnregistered = 0x02;
// Inline QoS starts behind the fixed fields of a DATA: header, extra flags, ids, sequence number.
constexpr std::size_t kInlineQos = 24;
constexpr std::size_t kGuidSize = 16;

RTPSGuidKey KeyOfGuid(std::span<const std::uint8_t> guid) {
    RTPSGuidKey key;
    // The prefix words as the RTPS header parser takes them, without byte-order conversion.
    std::memcpy(&key.hostId, guid.data(), 4);
    std::memcpy(&key.appId, guid.data() + 4, 4);
    std::memcpy(&key.instanceId, guid.data() + 8, 4);
    key.entityId = parameter_list::EntityIdOfGuid(guid);
    return key;
}

// The bytes from `begin` to `end` of the message's datagram; empty when they are not inside it.
std::span<const std::uint8_t> Within(const RTPSUserDataMessage& message, std::int64_t begin, std::int64_t end) {
    if (!message.payload || begin < 0 || end < begin || static_cast<std::uint64_t>(end) > message.payload->size())
        return {};
    return std::span<const std::uint8_t>(*message.payload)
        .subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::optional<RTPSGuidKey> DisposedEntity(const RTPSUserDataMessage& message, std::uint16_t guidParameter,
                                          std::optional<RTPSGuidKey> fallback) {
    const RTPSUserDataMessageHeader& header = *message.header;
    if (!header.inlineQosFlag) return std::nullopt;
    // The sub-message's inline QoS ends where its serialized data (or key) begins.
    const std::int64_t dataStart = message.payloadOffset;
    const std::int64_t submessageStart = dataStart - header.dataOffset;
    const auto inlineQos = Within(message, submessageStart + static_cast<std::int64_t>(kInlineQos), dataStart);
    bool gone = false;
    std::optional<RTPSGuidKey> key;
    parameter_list::Walk(inlineQos, header.bigEndian, [&](const parameter_list::Parameter& parameter) {
        if (parameter.id == kStatusInfo && parameter.value.size() == 4) {
            gone = (parameter.value[3] & (kDisposed | kUnregistered)) != 0;
        } else if (parameter.id == kKeyHash && parameter.value.size() == kGuidSize) {
            key = KeyOfGuid(parameter.value);
        }
    });
    if (!gone) return std::nullopt;
    if (key) return key;
    if (header.dataFlag || header.keyFlag) {
        const auto serialized = Within(message, dataStart, dataStart + header.payloadLength);
        // A parameter list: PL_CDR_BE (0x0002) or PL_CDR_LE (0x0003); every little-endian id is odd.
        const bool bigEndian = serialized.size() < 2 || (serialized[1] & 0x01) == 0;
        parameter_list::Walk(parameter_list::BehindEncapsulation(serialized), bigEndian,
                             [&](const parameter_list::Parameter& parameter) {
                                 if (parameter.id == guidParameter && parameter.value.size() == kGuidSize)
                                     key = KeyOfGuid(parameter.value);
                             });
    }
    return key ? key : fallback;
}

std::string GuidText(const RTPSGuidKey& key) {
    std::uint8_t bytes[kGuidSize];
    std::memcpy(bytes, &key.hostId, 4);
    std::memcpy(bytes + 4, &key.appId, 4);
    std::memcpy(bytes + 8, &key.instanceId, 4);
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(key.entityId >> (24 - 8 * i));
    return BytesToHexString(bytes, kGuidSize);
}

}  // namespace discovery
