/*
 * Turns a captured Ethernet frame into RTPS bytes step by step. ReadIpHeader checks the IPv4
 * header and stores it in the frame's FrameRecords. A whole datagram then has its UDP header
 * checked and its RTPS bytes copied into those records. A fragment goes instead to the
 * IPFragmentsHandler, and the datagram it completes is checked the same way from the joined bytes.
 * The messages returned share ownership of the records they point into. ProcessOrDefer copies a
 * non-fragment frame whole; ParsedInto, run later on any thread, applies the same checks and moves
 * the RTPS bytes to the front of that copy.
 */
#include "passive/wire/FramePipeline.h"

#include <cstring>

#include "core/log/EngineLog.h"

namespace {

// The smallest UDP length, header included, that is taken as able to carry RTPS; shorter datagrams
// are dropped as non-RTPS.
constexpr std::size_t kMinimumRtpsDatagram = 20;

void DropTruncated(const std::string& what, std::size_t captured) {
    VT_LOG(Velorin::debug, "Discarding a frame of " + std::to_string(captured) + " captured bytes: " + what);
}

// Whether `datagram` (UDP header first, possibly followed by bytes that are not part of it) has
// room for its UDP header.
bool HoldsUdpHeader(std::span<const std::uint8_t> datagram, const IPHeader& ip) {
    // The header is read from the first UDPHeader::kSize bytes, so they must all have been
    // captured.
    if (datagram.size() >= UDPHeader::kSize) return true;
    VT_LOG(Velorin::debug, "Discarding a UDP datagram from " + ip.src_ip + " shorter than its header");
    return false;
}

// Whether that datagram, whose header is `udp`, is complete and carries an RTPS message.
bool CarriesRtps(std::span<const std::uint8_t> datagram, const UDPHeader& udp, const IPHeader& ip) {
    if (udp.length < kMinimumRtpsDatagram) {
        VT_LOG(Velorin::debug, "Discard non-RTPS Message from " + ip.src_ip);
        return false;
    }
    // The UDP length can claim more than was captured, for example in a truncated capture;
    // trusting it would read past the span.
    if (udp.length > datagram.size()) {
        VT_LOG(Velorin::debug, "Discarding a UDP datagram from " + ip.src_ip + " whose length " +
                                   std::to_string(udp.length) + " passes the " + std::to_string(datagram.size()) +
                                   " bytes captured");
        return false;
    }
    // With an 8-byte UDP header, a length of at least 20 that is also no larger than the captured
    // bytes keeps these four bytes inside the capture.
    if (std::memcmp(datagram.data() + UDPHeader::kSize, "RTPS", 4) != 0) {
        VT_LOG(Velorin::debug, "Discarding a non-RTPS Message from " + ip.src_ip);
        return false;
    }
    VT_LOG(Velorin::trace, "Enqueuing a UDP RTPS Message from " + ip.src_ip + ":" + std::to_string(udp.src_port) +
                               " ip.id #" + std::to_string(ip.identification) + " of size (bytes) " +
                               std::to_string(udp.length));
    return true;
}

std::span<const std::uint8_t> RtpsPayload(std::span<const std::uint8_t> datagram, const UDPHeader& udp) {
    // udp.length includes its own header: a length of 120 gives the 112 bytes after an 8-byte
    // header. Captured bytes beyond the length, such as Ethernet padding, are left out.
    return datagram.subspan(UDPHeader::kSize, udp.length - UDPHeader::kSize);
}

// The RTPS message of a reassembled datagram, with the headers of the fragment that completed it.
std::shared_ptr<RTPSMessage> FromReassembled(const IPCompleteMessage& complete) {
    // The joined bytes start with the UDP header, because fragment offsets count from the end of
    // the IPv4 header.
    const std::span<const std::uint8_t> datagram(*complete.payload);
    if (!HoldsUdpHeader(datagram, *complete.ipHeader)) return {};
    // This UDP header gets a block of its own, because the joined bytes do not belong to the
    // records of any one frame.
    auto udp = std::make_shared<UDPHeader>(datagram.first<UDPHeader::kSize>());
    if (!CarriesRtps(datagram, *udp, *complete.ipHeader)) return {};
    const auto bytes = RtpsPayload(datagram, *udp);
    return std::make_shared<RTPSMessage>(complete.packetHeader, complete.ipHeader, std::move(udp),
                                         std::make_shared<ByteVector>(bytes.begin(), bytes.end()));
}

// The frame's IPv4 header, placed in `records`; nothing, with a log record, for a frame that is too
// short for one, not IPv4, or not UDP.
const IPHeader* ReadIpHeader(std::span<const std::uint8_t> frame, FrameRecords& records) {
    // The IPv4 header is assumed to start right after a 14-byte Ethernet header, with no VLAN tag.
    if (frame.size() < FramePipeline::kEthernetHeader + IPHeader::kMinimumSize) {
        DropTruncated("no room for an IPv4 header", frame.size());
        return nullptr;
    }
    const auto datagram = frame.subspan(FramePipeline::kEthernetHeader);
    // Only the fixed part is parsed; the header is stored in records.ip, which fragments and
    // messages point to later.
    const IPHeader& ip = records.ip.emplace(datagram.first<IPHeader::kMinimumSize>());
    // header_length is in bytes, since it is compared with byte counts and used as an offset; a
    // header_length below the minimal IPv4 header makes the frame unreadable.
    if (ip.version != 4 || ip.header_length < IPHeader::kMinimumSize) {
        VT_LOG(Velorin::debug, "Discarding a frame that is not IPv4 (version " + std::to_string(ip.version) +
                                   ", header length " + std::to_string(ip.header_length) + ")");
        return nullptr;
    }
    // Options can make the header longer than the fixed part, and all of it must have been
    // captured.
    if (ip.header_length > datagram.size()) {
        DropTruncated("the IPv4 header runs past them", frame.size());
        return nullptr;
    }
    if (ip.protocol != IPHeader::kUdp) {
        VT_LOG(Velorin::debug,
               "Discarding non-UDP Message from " + ip.src_ip + " ip.id #" + std::to_string(ip.identification));
        return nullptr;
    }
    return &ip;
}

// The last fragment has MF clear but a nonzero offset; the first has offset 0 with MF set. A
// datagram with neither is whole.
bool IsFragment(const IPHeader& ip) { return ip.more_fragments_flag != 0 || ip.fragment_offset != 0; }

// The same, read straight from the frame's bytes: an IPv4 header with flag MF or an offset.
bool IsIpv4Fragment(std::span<const std::uint8_t> frame) {
    constexpr std::size_t kIp = FramePipeline::kEthernetHeader;
    // The high nibble of the header's first byte is the IP version.
    if (frame.size() < kIp + IPHeader::kMinimumSize || (frame[kIp] >> 4) != 4) return false;
    // Byte 6 holds the flags and the top 5 bits of the offset. The mask 0x3F keeps MF (0x20) and
    // those offset bits and drops DF (0x40), so a datagram with only DF set is not a fragment.
    // Byte 7 holds the rest of the offset.
    return (frame[kIp + 6] & 0x3F) != 0 || frame[kIp + 7] != 0;
}

// The RTPS message of a datagram that is not a fragment (UDP header first), its UDP header placed
// in `records`; empty, with a log record, when it carries none.
std::span<const std::uint8_t> RtpsOfWholeDatagram(std::span<const std::uint8_t> udpDatagram, FrameRecords& records) {
    // ReadIpHeader must have filled records.ip before this is called.
    const IPHeader& ip = *records.ip;
    if (!HoldsUdpHeader(udpDatagram, ip)) return {};
    const UDPHeader& udp = records.udp.emplace(udpDatagram.first<UDPHeader::kSize>());
    if (!CarriesRtps(udpDatagram, udp, ip)) return {};
    return RtpsPayload(udpDatagram, udp);
}

}  // namespace

std::shared_ptr<RTPSMessage> FramePipeline::Process(std::span<const std::uint8_t> frame,
                                                    const std::shared_ptr<FrameRecords>& records) {
    const IPHeader* ip = ReadIpHeader(frame, *records);
    if (ip == nullptr) return {};
    const auto datagram = frame.subspan(kEthernetHeader);
    if (!IsFragment(*ip)) {
        // The UDP datagram starts after the full IPv4 header, options included.
        const auto bytes = RtpsOfWholeDatagram(datagram.subspan(ip->header_length), *records);
        if (bytes.empty()) return {};
        // The RTPS bytes are copied into the records, so the message does not depend on the
        // capture buffer.
        records->payload.assign(bytes.begin(), bytes.end());
        return FrameRecords::Message(records);
    }

    // A fragment's extent is set by total_len. Captured bytes beyond it, such as the padding on
    // short Ethernet frames, must not be joined into the datagram.
    if (ip->total_len < ip->header_length || ip->total_len > datagram.size()) {
        DropTruncated("the IPv4 fragment's total length " + std::to_string(ip->total_len) + " does not fit",
                      frame.size());
        return {};
    }
    const auto fragmentBytes = datagram.subspan(ip->header_length, ip->total_len - ip->header_length);
    records->payload.assign(fragmentBytes.begin(), fragmentBytes.end());
    // Each part is an aliasing pointer into the one records block, so the frame's records stay
    // alive for as long as the handler holds the fragment.
    fragments.InsertFragment(std::make_shared<IPFragment>(FrameRecords::Share(records, records->packet),
                                                          FrameRecords::Share(records, *records->ip),
                                                          FrameRecords::Share(records, records->payload)));
    // This is non-empty only when this fragment completed its datagram.
    const auto complete = fragments.GetCompleteMessage();
    if (!complete) return {};
    return FromReassembled(*complete);
}

std::shared_ptr<RTPSMessage> FramePipeline::ProcessOrDefer(std::span<const std::uint8_t> frame,
                                                           const std::shared_ptr<FrameRecords>& records) {
    // Fragments are processed at once, because reassembly uses the handler's state, which only the
    // capture thread touches.
    if (IsIpv4Fragment(frame)) return Process(frame, records);
    // The whole frame is copied, Ethernet header included, so ParsedInto can find the IPv4 header
    // at byte 14.
    records->payload.assign(frame.begin(), frame.end());
    // unparsedFrame marks the message as deferred and lets ParsedInto get back from the message to
    // the records that contain it.
    records->unparsed.emplace().unparsedFrame = records.get();
    return FrameRecords::Share(records, *records->unparsed);
}

std::span<const std::uint8_t> FramePipeline::RtpsBytesOf(const RTPSMessage& message,
                                                         std::span<const std::uint8_t> frame) {
    if (message.unparsedFrame == nullptr) {
        return message.payload ? std::span<const std::uint8_t>(*message.payload) : std::span<const std::uint8_t>();
    }
    if (frame.size() <= kEthernetHeader) return {};
    // IHL times 4 gives the IPv4 header length: with IHL 5 and an 8-byte UDP header, RTPS starts
    // at 14 + 20 + 8 = 42. The version, protocol and UDP length are not checked here.
    const std::size_t rtps = kEthernetHeader + std::size_t{4} * (frame[kEthernetHeader] & 0x0Fu) + UDPHeader::kSize;
    // A frame that ends at or before that offset gives an empty span.
    return rtps < frame.size() ? frame.subspan(rtps) : std::span<const std::uint8_t>();
}

std::shared_ptr<RTPSMessage> FramePipeline::Parsed(std::shared_ptr<RTPSMessage> message) {
    RTPSMessage parsed;
    const RTPSMessage* readable = ParsedInto(message, parsed);
    if (readable == nullptr) return {};
    // A message that was already parsed is returned as it is, with no copy.
    if (readable == message.get()) return message;
    return memory::MakeRecycled<RTPSMessage>(parsed);
}

const RTPSMessage* FramePipeline::ParsedInto(const std::shared_ptr<RTPSMessage>& message, RTPSMessage& parsed) {
    if (!message || message->unparsedFrame == nullptr) return message.get();
    // Aliasing constructor: the message lives inside its records, so the records share the
    // message's ownership.
    const std::shared_ptr<FrameRecords> records(message, message->unparsedFrame);
    ByteVector& payload = records->payload;
    const std::span<const std::uint8_t> frame(payload);
    // ProcessOrDefer kept the fragments, so the frame is a whole datagram or none.
    const IPHeader* ip = ReadIpHeader(frame, *records);
    // A failing check leaves a log record, as Process does, and nothing is returned.
    if (ip == nullptr) return nullptr;
    const auto bytes = RtpsOfWholeDatagram(frame.subspan(kEthernetHeader + ip->header_length), *records);
    if (bytes.empty()) return nullptr;
    // The RTPS message moves to the front of the bytes that held the frame.
    const auto offset = static_cast<std::ptrdiff_t>(bytes.data() - payload.data());
    const std::size_t length = bytes.size();
    payload.erase(payload.begin(), payload.begin() + offset);
    payload.resize(length);
    // The records now hold the headers and the bare RTPS bytes, from which parsed is filled.
    FrameRecords::FillMessage(records, parsed);
    return &parsed;
}
