/*
 * Turns a captured frame's fixed header bytes into host-order records and builds the frame's RTPS
 * message. IPHeader and UDPHeader read big-endian fields from spans the caller has already
 * checked. FrameRecords::Message allocates a recycled message, and FillMessage points each of its
 * members into the one frame block.
 */
#include "passive/wire/PacketRecords.h"

#include <charconv>
#include <stdexcept>

#include "core/log/EngineLog.h"
#include "core/memory/RecyclingAllocator.h"
#include "core/wire/ByteOrder.h"

namespace {

constexpr std::uint8_t kUdpProtocolNumber = 17;

// Built in place: every frame's header needs two of these.
std::string DottedQuad(const std::uint8_t* p) {
    char text[16];
    char* end = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *end++ = '.';
        end = std::to_chars(end, text + sizeof text, p[i]).ptr;
    }
    return std::string(text, end);
}

}  // namespace

PacketHeader::~PacketHeader() { VT_LOG(Velorin::trace, "PacketHeader::~PacketHeader"); }

IPHeader::IPHeader(std::span<const std::uint8_t, kMinimumSize> bytes) {
    const std::uint8_t* p = bytes.data();
    version = static_cast<std::uint8_t>(p[0] >> 4);
    // The low nibble counts 32-bit words: 5 gives 20 bytes and 15 gives 60.
    header_length = (p[0] & 0x0Fu) * 4u;
    tos = p[1];
    // Every read passes true for big-endian, the network order, so each field lands in host order.
    total_len = wire::Read16(p + 2, true);
    identification = wire::Read16(p + 4, true);
    const std::uint16_t flags = wire::Read16(p + 6, true);
    reserved_flag = static_cast<std::uint8_t>((flags >> 15) & 1u);
    dont_fragment_flag = static_cast<std::uint8_t>((flags >> 14) & 1u);
    more_fragments_flag = static_cast<std::uint8_t>((flags >> 13) & 1u);
    // The 13-bit offset counts 8-byte units: 185 gives 1480 bytes. The largest, 8191, gives 65528,
    // which still fits 16 bits.
    fragment_offset = static_cast<std::uint16_t>((flags & 0x1FFFu) * 8u);
    ttl = p[8];
    protocolNumber = p[9];
    // Only protocol number 17 counts as UDP; protocolNumber keeps the raw byte.
    protocol = protocolNumber == kUdpProtocolNumber ? kUdp : kOtherProtocol;
    crc = wire::Read16(p + 10, true);
    src_ip = DottedQuad(p + 12);
    dst_ip = DottedQuad(p + 16);
}

IPHeader::~IPHeader() { VT_LOG(Velorin::trace, "IPHeader::~IPHeader"); }

UDPHeader::UDPHeader(std::span<const std::uint8_t, kSize> bytes)
    : src_port(wire::Read16(bytes.data(), true)),
      dst_port(wire::Read16(bytes.data() + 2, true)),
      length(wire::Read16(bytes.data() + 4, true)),
      crc(wire::Read16(bytes.data() + 6, true)) {}

UDPHeader::~UDPHeader() { VT_LOG(Velorin::trace, "UDPHeader::~UDPHeader"); }

IPFragment::IPFragment(std::shared_ptr<PacketHeader> packet, std::shared_ptr<IPHeader> ip,
                       std::shared_ptr<ByteVector> bytes)
    : packetHeader(std::move(packet)), ipHeader(std::move(ip)), payload(std::move(bytes)) {}

IPFragment::~IPFragment() { VT_LOG(Velorin::trace, "IPFragment::~IPFragment"); }

IPCompleteMessage::IPCompleteMessage(std::shared_ptr<PacketHeader> packet, std::shared_ptr<IPHeader> ip,
                                     std::shared_ptr<ByteVector> bytes)
    : packetHeader(std::move(packet)), ipHeader(std::move(ip)), payload(std::move(bytes)) {}

IPCompleteMessage::~IPCompleteMessage() { VT_LOG(Velorin::trace, "IPCompleteMessage::~IPCompleteMessage"); }

RTPSMessage::RTPSMessage(std::shared_ptr<PacketHeader> packet, std::shared_ptr<IPHeader> ip,
                         std::shared_ptr<UDPHeader> udp, std::shared_ptr<ByteVector> bytes)
    : packetHeader(std::move(packet)), ipHeader(std::move(ip)), udpHeader(std::move(udp)), payload(std::move(bytes)) {}

RTPSMessage::~RTPSMessage() { VT_LOG(Velorin::trace, "RTPSMessage::~RTPSMessage"); }

std::shared_ptr<RTPSMessage> FrameRecords::Message(const std::shared_ptr<FrameRecords>& frame) {
    // The message is a block of its own: its members own the frame, so it cannot live inside it.
    auto message = memory::MakeRecycled<RTPSMessage>();
    FillMessage(frame, *message);
    return message;
}

void FrameRecords::FillMessage(const std::shared_ptr<FrameRecords>& frame, RTPSMessage& message) {
    // The check comes before any member is set, so a frame lacking either header leaves the
    // message untouched.
    if (!frame->ip || !frame->udp) throw std::logic_error("FrameRecords::Message: the frame's headers are missing");
    // Share uses the aliasing constructor: each pointer reaches one member but owns the whole
    // frame, which lives until the last of them is released.
    message.packetHeader = Share(frame, frame->packet);
    message.ipHeader = Share(frame, *frame->ip);
    message.udpHeader = Share(frame, *frame->udp);
    message.payload = Share(frame, frame->payload);
}
