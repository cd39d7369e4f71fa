// Parsing of the RTPS message header and of the DATA and DATA_BATCH sub-message headers.

#include <cstring>

#include "core/log/EngineLog.h"
#include "core/wire/ByteOrder.h"
#include "passive/wire/RtpsRecords.h"
#include "passive/wire/RtpsSubmessages.h"
#include "passive/wire/UnknownVendors.h"

namespace {

// These are the vendor identifiers that get names and are never reported as unknown.
constexpr std::uint16_t kVendorConnext = 0x0101;
constexpr std::uint16_t kVendorConnextMicro = 0x010A;

// Writes two lowercase digits per byte, high nibble first, so 0xAB gives "ab".
std::string HexText(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

// Splits the id most significant byte first, so 0x000001C1 reads "000001c1" whatever the host
// order.
std::string EntityIdText(std::uint32_t id) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                                   static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    return HexText(bytes, sizeof bytes);
}

// Only these identifiers mark a little-endian payload; every other one, unknown ones included, is
// taken as big-endian.
bool IsLittleEndianEncapsulation(std::uint16_t id) {
    return id == 0x0001 || id == 0x0003 || id == 0x0007 || id == 0x0009 || id == 0x000B;
}

// The high half becomes the top 32 bits and the low half stays unsigned. High 1 and low 5 give
// 4294967301; high -1 and low 0xFFFFFFFF give -1.
std::int64_t SequenceNumber(std::int32_t high, std::uint32_t low) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32 | low);
}

// The encapsulation identifier at `at`; false when its 4 bytes do not fit.
bool ReadEncapsulation(std::span<const std::uint8_t> submessage, std::size_t at, RTPSUserDataMessageHeader& header) {
    // The first test keeps the subtraction from wrapping when at lies past the end.
    if (at > submessage.size() || submessage.size() - at < 4) return false;
    header.encapsulationId = wire::Read16(submessage.data() + at, true);
    header.encapsulationOptions = 0;
    header.payloadBigEndian = !IsLittleEndianEncapsulation(header.encapsulationId);
    return true;
}

}  // namespace

bool RTPSMessageHeader::Init(std::span<const std::uint8_t> message, UnknownVendors* unknownVendors) {
    VT_LOG(Velorin::trace, "RTPSMessageHeader::Init");
    // Testing position first keeps size - position from wrapping. position is where the header
    // starts, and it moves past the header only on success.
    if (message.size() < position || message.size() - position < kSize) {
        VT_LOG(Velorin::debug, "Discarding an RTPS message of " + std::to_string(message.size()) +
                                   " bytes, shorter than its header");
        return false;
    }
    const std::uint8_t* p = message.data() + position;
    protocolMajor = p[4];
    protocolMinor = p[5];
    // Bytes 4 and 5 hold the protocol version; any major version below 2 is refused.
    if (protocolMajor < 2) {
        VT_LOG(Velorin::warning, "Received an RTPS packet of version < 2. Discarding packet...");
        return false;
    }
    vendorId = wire::Read16(p + 6, true);
    // The name is set before the ping check, so it is filled in even for a message dropped there.
    SetVendorName();
    if (std::memcmp(p + 8, "NDDSPING", 8) == 0) {
        VT_LOG(Velorin::info, "Received an NDDSPING message. Discarding packet...");
        return false;
    }
    // Bytes 8 to 19 are the GUID prefix. hostId, appId and instanceId copy its three 4-byte words
    // raw, without byte swapping.
    std::memcpy(guidPrefix.data(), p + 8, guidPrefix.size());
    std::memcpy(&hostId, p + 8, 4);
    std::memcpy(&appId, p + 12, 4);
    std::memcpy(&instanceId, p + 16, 4);
    position = static_cast<std::uint16_t>(position + kSize);
    // Only headers that were accepted and come from other vendors are reported.
    if (unknownVendors && vendorId != kVendorConnext && vendorId != kVendorConnextMicro) {
        unknownVendors->Report(*this);
    }
    return true;
}

std::string RTPSMessageHeader::GuidPrefixText() const { return HexText(guidPrefix.data(), guidPrefix.size()); }

void RTPSMessageHeader::SetVendorName() {
    if (vendorId == kVendorConnext) {
        vendorName = "Real-Time Innovations, Inc. - Connext DDS";
    } else if (vendorId == kVendorConnextMicro) {
        vendorName = "Real-Time Innovations, Inc. (RTI) - Connext DDS Micro";
    } else {
        vendorName = "VENDOR_ID_UNKNOWN (0x0000)";
    }
}

bool RTPSUserDataMessageHeader::InitCommon(std::span<const std::uint8_t> submessage) {
    constexpr std::size_t kFixedFields = 24;
    // 24 bytes cover the sub-message header, octetsToInlineQos, both entity ids and an 8-byte
    // sequence number. The second test keeps size - 4 within the 16-bit field.
    if (submessage.size() < kFixedFields || submessage.size() - 4 > 0xFFFFu) return false;
    const std::uint8_t* p = submessage.data();
    const std::uint8_t flags = p[1];
    // A clear bit 0 means big-endian reads for the fields that follow; the entity ids are read
    // big-endian either way.
    bigEndian = (flags & 0x01u) == 0;
    inlineQosFlag = (flags & 0x02u) != 0;
    // The walk has worked out the real extent (an octetsToNextHeader of 0 reaches the end).
    octetsToNextHeader = static_cast<std::uint16_t>(submessage.size() - 4);
    octetsToInlineQos = wire::Read16(p + 6, bigEndian);
    readerId = wire::Read32(p + 8, true);
    readerIdText = EntityIdText(readerId);
    // The kind is the id's low byte.
    readerKind = static_cast<std::uint8_t>(readerId & 0xFFu);
    writerId = wire::Read32(p + 12, true);
    writerIdText = EntityIdText(writerId);
    writerKind = static_cast<std::uint8_t>(writerId & 0xFFu);
    return true;
}

bool RTPSDataSubMessageHeader::Init(std::span<const std::uint8_t> submessage) {
    VT_LOG(Velorin::trace, "RTPSDataSubMessageHeader::Init");
    if (!InitCommon(submessage)) return false;
    const std::uint8_t* p = submessage.data();
    dataFlag = (p[1] & 0x04u) != 0;
    keyFlag = (p[1] & 0x08u) != 0;
    sequenceNumberHigh = static_cast<std::int32_t>(wire::Read32(p + 16, bigEndian));
    sequenceNumberLow = wire::Read32(p + 20, bigEndian);
    sequenceNumber = SequenceNumber(sequenceNumberHigh, sequenceNumberLow);

    // The fixed fields end at 24; inline QoS, when flagged, is skipped before the data begins.
    std::size_t i = 24;
    if (inlineQosFlag) {
        const auto behind = rtps::SkipParameterList(submessage, i, bigEndian);
        if (!behind) return false;
        i = *behind;
    }
    // An encapsulation is read only when dataFlag is set; otherwise payloadLength counts whatever
    // follows i.
    if (dataFlag && !ReadEncapsulation(submessage, i, *this)) return false;
    dataOffset = static_cast<std::uint16_t>(i);
    // InitCommon capped the size at 65539, so with i at least 24 the length fits 16 bits.
    payloadLength = static_cast<std::uint16_t>(submessage.size() - i);
    return true;
}

bool RTPSDataBatchSubMessageHeader::Init(std::span<const std::uint8_t> submessage) {
    VT_LOG(Velorin::trace, "RTPSDataBatchSubMessageHeader::Init");
    constexpr std::size_t kFixedFields = 40;
    // The size is checked before InitCommon so that the batch's 40 fixed bytes exist: batch and
    // first-sample sequence numbers, offsetToLastSampleSN and the sample count.
    if (submessage.size() < kFixedFields || !InitCommon(submessage)) return false;
    const std::uint8_t* p = submessage.data();
    batchSequenceNumberHigh = static_cast<std::int32_t>(wire::Read32(p + 16, bigEndian));
    batchSequenceNumberLow = wire::Read32(p + 20, bigEndian);
    batchSequenceNumber = SequenceNumber(batchSequenceNumberHigh, batchSequenceNumberLow);
    firstSampleSequenceNumberHigh = static_cast<std::int32_t>(wire::Read32(p + 24, bigEndian));
    firstSampleSequenceNumberLow = wire::Read32(p + 28, bigEndian);
    firstSampleSequenceNumber = SequenceNumber(firstSampleSequenceNumberHigh, firstSampleSequenceNumberLow);
    offsetToLastSampleSN = wire::Read32(p + 32, bigEndian);
    batchSampleCount = wire::Read32(p + 36, bigEndian);
    // The batch's own number also fills the fields a DATA sub-message sets, so sequenceNumber
    // holds it as for DATA.
    sequenceNumberHigh = batchSequenceNumberHigh;
    sequenceNumberLow = batchSequenceNumberLow;
    sequenceNumber = batchSequenceNumber;

    std::size_t v = kFixedFields;
    if (inlineQosFlag) {
        const auto behind = rtps::SkipParameterList(submessage, v, bigEndian);
        if (!behind) return false;
        v = *behind;
    }
    // A 4-byte sample-info list length follows the fixed fields or the inline QoS.
    if (submessage.size() - v < 4) return false;
    sampleInfoListLength = wire::Read32(p + v, bigEndian);
    // The sum is computed in 64 bits so a list length near 2^32 cannot wrap. With v at 40 and a
    // list length of 16, the encapsulation sits at 60.
    const std::uint64_t encapsulation = std::uint64_t{v} + 4 + sampleInfoListLength;
    if (encapsulation > submessage.size()) return false;
    if (!ReadEncapsulation(submessage, static_cast<std::size_t>(encapsulation), *this)) return false;
    // dataOffset marks the start of the sample-info list, just past its length; payloadLength
    // counts from the encapsulation to the end.
    dataOffset = static_cast<std::uint16_t>(v + 4);
    payloadLength = static_cast<std::uint16_t>(submessage.size() - encapsulation);
    return true;
}
