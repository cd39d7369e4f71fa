/*
 * Defines the record destructors, each of which writes a trace record when the record is freed,
 * and the constructors of the user-data message records, which move in their shared packet, IP,
 * UDP and RTPS headers. SerializedData cuts the serialized data out of the shared payload, using
 * the offset stored in the record and the length in its sub-message header. A batch message holds
 * its header twice: as the base's generic `header` and as the typed `batchHeader`, both pointing
 * at one object.
 */
#include "passive/wire/RtpsRecords.h"

#include <cstring>

#include "core/log/EngineLog.h"

RTPSMessageHeader::~RTPSMessageHeader() { VT_LOG(Velorin::trace, "RTPSMessageHeader::~RTPSMessageHeader"); }

RTPSUserDataMessageHeader::~RTPSUserDataMessageHeader() {
    VT_LOG(Velorin::trace, "RTPSUserDataMessageHeader::~RTPSUserDataMessageHeader");
}

RTPSDataSubMessageHeader::~RTPSDataSubMessageHeader() {
    VT_LOG(Velorin::trace, "RTPSDataSubMessageHeader::~RTPSDataSubMessageHeader");
}

RTPSDataBatchSubMessageHeader::~RTPSDataBatchSubMessageHeader() {
    VT_LOG(Velorin::trace, "RTPSDataBatchSubMessageHeader::~RTPSDataBatchSubMessageHeader");
}

RTPSUserDataMessage::RTPSUserDataMessage(std::shared_ptr<PacketHeader> packet, std::shared_ptr<IPHeader> ip,
                                         std::shared_ptr<UDPHeader> udp, std::shared_ptr<RTPSMessageHeader> rtps,
                                         std::shared_ptr<RTPSUserDataMessageHeader> submessageHeader,
                                         std::shared_ptr<ByteVector> bytes, std::int32_t offset)
    : packetHeader(std::move(packet)),
      ipHeader(std::move(ip)),
      udpHeader(std::move(udp)),
      rtpsHeader(std::move(rtps)),
      payload(std::move(bytes)),
      payloadOffset(offset),
      header(std::move(submessageHeader)) {}

RTPSUserDataMessage::~RTPSUserDataMessage() { VT_LOG(Velorin::trace, "RTPSUserDataMessage::~RTPSUserDataMessage"); }

std::span<const std::uint8_t> RTPSUserDataMessage::SerializedData() const {
    // Returns empty when there is no payload or header, when the DATA flag is clear (the
    // sub-message carries no serialized data), or when the offset is negative.
    if (!payload || !header || !header->dataFlag || payloadOffset < 0) return {};
    const std::uint64_t begin = static_cast<std::uint64_t>(payloadOffset);
    const std::uint64_t length = header->payloadLength;
    // The length is compared with the remaining room rather than adding begin and length, so the
    // check cannot overflow. For example, a 100-byte payload, offset 90 and length 20 leave 10
    // bytes of room, so the result is empty.
    if (begin > payload->size() || payload->size() - begin < length) return {};
    return std::span<const std::uint8_t>(*payload).subspan(static_cast<std::size_t>(begin),
                                                          static_cast<std::size_t>(length));
}

RTPSDataSubMessage::~RTPSDataSubMessage() { VT_LOG(Velorin::trace, "RTPSDataSubMessage::~RTPSDataSubMessage"); }

RTPSDataBatchSubMessage::RTPSDataBatchSubMessage(std::shared_ptr<PacketHeader> packet, std::shared_ptr<IPHeader> ip,
                                                 std::shared_ptr<UDPHeader> udp,
                                                 std::shared_ptr<RTPSMessageHeader> rtps,
                                                 std::shared_ptr<RTPSDataBatchSubMessageHeader> batch,
                                                 std::shared_ptr<ByteVector> bytes, std::int32_t offset)
    : RTPSUserDataMessage(std::move(packet), std::move(ip), std::move(udp), std::move(rtps), batch, std::move(bytes),
                          offset),
      batchHeader(std::move(batch)) {}

RTPSDataBatchSubMessage::~RTPSDataBatchSubMessage() {
    VT_LOG(Velorin::trace, "RTPSDataBatchSubMessage::~RTPSDataBatchSubMessage");
}
