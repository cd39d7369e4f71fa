#pragma once

// The parsed parts of an RTPS message that a passive sample carries: the message header, the
// header of one DATA or DATA_BATCH sub-message (or of one sample of a batch), and the user-data
// message that joins them to the packet records. Each is built once and then only read.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "passive/wire/PacketRecords.h"

class UnknownVendors;
class PassiveEndPointDiscoveryRecord;
class PassiveParticipantDiscoveryRecord;

class RTPSMessageHeader {
public:
    static constexpr std::size_t kSize = 20;

    RTPSMessageHeader() = default;
    RTPSMessageHeader(const RTPSMessageHeader&) = default;
    RTPSMessageHeader(RTPSMessageHeader&&) noexcept = default;
    RTPSMessageHeader& operator=(const RTPSMessageHeader&) = default;
    RTPSMessageHeader& operator=(RTPSMessageHeader&&) noexcept = default;
    ~RTPSMessageHeader();

    // Parses the 20-byte header of an RTPS message (the UDP payload). False: the message is dropped
    // (too short, protocol version below 2, or a ping), with a log record saying why. A sender of
    // an unknown vendor is reported to `unknownVendors`, when given.
    bool Init(std::span<const std::uint8_t> message, UnknownVendors* unknownVendors = nullptr);
    void SetVendorName();
    // The prefix as 24 lowercase hexadecimal digits, made only for the texts that show it: the
    // header is copied at every INFO_TS and read for every sample.
    std::string GuidPrefixText() const;

    std::uint8_t protocolMajor = 0;
    std::uint8_t protocolMinor = 0;
    std::string_view vendorName;  // a name of the static vendor table, never freed
    std::uint16_t vendorId = 0;
    std::array<std::uint8_t, 12> guidPrefix{};  // wire order
    // The three prefix words as host-order numbers, without byte-order conversion: the GUID key
    // of the engine database.
    std::uint32_t hostId = 0;
    std::uint32_t appId = 0;
    std::uint32_t instanceId = 0;
    std::int64_t timestamp = 0;  // INFO_TS source time, nanoseconds since the epoch
    bool hasTimestamp = false;
    std::uint16_t position = 0;
};

// The header of one DATA, one DATA_BATCH, or one sample split out of a batch.
class RTPSUserDataMessageHeader {
public:
    ~RTPSUserDataMessageHeader();

    bool bigEndian = false;
    bool inlineQosFlag = false;
    bool dataFlag = false;
    bool keyFlag = false;
    std::uint16_t octetsToNextHeader = 0;
    std::uint16_t octetsToInlineQos = 0;
    std::uint32_t readerId = 0;  // read big-endian
    std::string readerIdText;
    std::uint8_t readerKind = 0;
    std::uint32_t writerId = 0;  // read big-endian
    std::string writerIdText;
    std::uint8_t writerKind = 0;
    std::int32_t sequenceNumberHigh = 0;
    std::uint32_t sequenceNumberLow = 0;
    std::int64_t sequenceNumber = 0;
    std::uint16_t encapsulationId = 0;
    std::uint16_t encapsulationOptions = 0;
    bool payloadBigEndian = true;
    // Serialized data including its 4-byte encapsulation header.
    std::uint16_t payloadLength = 0;
    // From the sub-message start: the encapsulation header (DATA) or the sample-info list (DATA_BATCH).
    std::uint16_t dataOffset = 0;

protected:
    // The fields every user-data sub-message has at the same place: flags, ids, sequence number.
    // False when the sub-message is too short for them.
    bool InitCommon(std::span<const std::uint8_t> submessage);
};

class RTPSDataSubMessageHeader : public RTPSUserDataMessageHeader {
public:
    ~RTPSDataSubMessageHeader();

    // Parses a DATA sub-message. `submessage` is exactly the sub-message: its 4-byte header and
    // the octetsToNextHeader bytes that follow, all inside the datagram (see NextSubmessage).
    // False when a field, the inline QoS or the encapsulation header would end beyond it.
    bool Init(std::span<const std::uint8_t> submessage);
};

class RTPSDataBatchSubMessageHeader : public RTPSUserDataMessageHeader {
public:
    ~RTPSDataBatchSubMessageHeader();

    // As RTPSDataSubMessageHeader::Init, for a DATA_BATCH.
    bool Init(std::span<const std::uint8_t> submessage);

    std::int32_t batchSequenceNumberHigh = 0;
    std::uint32_t batchSequenceNumberLow = 0;
    std::int64_t batchSequenceNumber = 0;
    std::int32_t firstSampleSequenceNumberHigh = 0;
    std::uint32_t firstSampleSequenceNumberLow = 0;
    std::int64_t firstSampleSequenceNumber = 0;
    std::uint32_t offsetToLastSampleSN = 0;
    std::uint32_t batchSampleCount = 0;
    std::uint32_t sampleInfoListLength = 0;
};

class MessageOrigin;

class RTPSUserDataMessage {
public:
    RTPSUserDataMessage() = default;
    RTPSUserDataMessage(std::shared_ptr<PacketHeader> packet, std::shared_ptr<IPHeader> ip,
                        std::shared_ptr<UDPHeader> udp, std::shared_ptr<RTPSMessageHeader> rtps,
                        std::shared_ptr<RTPSUserDataMessageHeader> submessageHeader,
                        std::shared_ptr<ByteVector> bytes, std::int32_t offset);
    ~RTPSUserDataMessage();

    // The serialized data (encapsulation header first): payloadLength bytes from payloadOffset,
    // present when header->dataFlag is set. Empty when absent or out of the payload's range.
    std::span<const std::uint8_t> SerializedData() const;

    std::shared_ptr<PacketHeader> packetHeader;
    std::shared_ptr<IPHeader> ipHeader;
    std::shared_ptr<UDPHeader> udpHeader;
    std::shared_ptr<RTPSMessageHeader> rtpsHeader;
    // The whole RTPS message (shared by every record of the datagram), or one batch sample's
    // rebuilt serialized data.
    std::shared_ptr<ByteVector> payload;
    std::int32_t payloadOffset = 0;
    std::shared_ptr<RTPSUserDataMessageHeader> header;
    // The writer record that routing chose the user-data processor by: the sample keeps its topic
    // and type whatever announcement of the writer follows. Empty until routed.
    std::shared_ptr<PassiveEndPointDiscoveryRecord> writer;
    // The writer's participant as known when the sample was routed; empty when it was not.
    std::shared_ptr<PassiveParticipantDiscoveryRecord> participant;
    // The captured message's count in its capture's load, held until the record has been delivered
    // or dropped; a delivered sample that outlives that does not hold it.
    std::shared_ptr<MessageOrigin> origin;
};

class RTPSDataSubMessage : public RTPSUserDataMessage {
public:
    using RTPSUserDataMessage::RTPSUserDataMessage;
    ~RTPSDataSubMessage();
};

class RTPSDataBatchSubMessage : public RTPSUserDataMessage {
public:
    RTPSDataBatchSubMessage(std::shared_ptr<PacketHeader> packet, std::shared_ptr<IPHeader> ip,
                            std::shared_ptr<UDPHeader> udp, std::shared_ptr<RTPSMessageHeader> rtps,
                            std::shared_ptr<RTPSDataBatchSubMessageHeader> batch, std::shared_ptr<ByteVector> bytes,
                            std::int32_t offset);
    ~RTPSDataBatchSubMessage();

    const std::shared_ptr<RTPSDataBatchSubMessageHeader>& GetBatchHeader() const { return batchHeader; }

    std::shared_ptr<RTPSDataBatchSubMessageHeader> batchHeader;
    // Its samples in sample-info order, once the router has split it.
    std::vector<std::shared_ptr<RTPSUserDataMessage>> samples;
};
