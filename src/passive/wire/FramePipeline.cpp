#include "passive/wire/FramePipeline.h"

#include <cstring>

#include "core/log/EngineLog.h"

namespace {

constexpr std::size_t kMinimumRtpsDatagram = 20;

void DropTruncated(const std::string& what, std::size_t captured) {
    VT_LOG(Velorin::debug, "Discarding a frame of " + std::to_string(captured) + " captured bytes: " + what);
}

// The RTPS message of one complete UDP datagram (`datagram`: UDP header first, possibly followed
// by bytes that are not part of it).
std::shared_ptr<RTPSMessage> FromUdp(std::span<const std::uint8_t> datagram, std::shared_ptr<PacketHeader> packet,
                                     std::shared_ptr<IPHeader> ip) {
    if (datagram.size() < UDPHeader::kSize) {
        VT_LOG(Velorin::debug, "Discarding a UDP datagram from " + ip->src_ip + " shorter than its header");
        return {};
    }
    auto udp = std::make_shared<UDPHeader>(datagram.first<UDPHeader::kSize>());
    if (udp->length < kMinimumRtpsDatagram) {
        VT_LOG(Velorin::debug, "Discard non-RTPS Message from " + ip->src_ip);
        return {};
    }
    if (udp->length > datagram.size()) {
        VT_LOG(Velorin::debug, "Discarding a UDP datagram from " + ip->src_ip + " whose length " +
                                   std::to_string(udp->length) + " passes the " + std::to_string(datagram.size()) +
                                   " bytes captured");
        return {};
    }
    if (std::memcmp(datagram.data() + UDPHeader::kSize, "RTPS", 4) != 0) {
        VT_LOG(Velorin::debug, "Discarding a non-RTPS Message from " + ip->src_ip);
        return {};
    }
    auto payload = std::make_shared<ByteVector>(datagram.begin() + UDPHeader::kSize, datagram.begin() + udp->length);
    VT_LOG(Velorin::trace, "Enqueuing a UDP RTPS Message from " + ip->src_ip + ":" + std::to_string(udp->src_port) +
                               " ip.id #" + std::to_string(ip->identification) + " of size (bytes) " +
                               std::to_string(udp->length));
    return std::make_shared<RTPSMessage>(std::move(packet), std::move(ip), std::move(udp), std::move(payload));
}

}  // namespace

std::shared_ptr<RTPSMessage> FramePipeline::Process(std::span<const std::uint8_t> frame,
                                                    std::shared_ptr<PacketHeader> packet) {
    if (frame.size() < kEthernetHeader + IPHeader::kMinimumSize) {
        DropTruncated("no room for an IPv4 header", frame.size());
        return {};
    }
    const auto datagram = frame.subspan(kEthernetHeader);
    auto ip = std::make_shared<IPHeader>(datagram.first<IPHeader::kMinimumSize>());
    if (ip->version != 4 || ip->header_length < IPHeader::kMinimumSize) {
        VT_LOG(Velorin::debug, "Discarding a frame that is not IPv4 (version " + std::to_string(ip->version) +
                                   ", header length " + std::to_string(ip->header_length) + ")");
        return {};
    }
    if (ip->header_length > datagram.size()) {
        DropTruncated("the IPv4 header runs past them", frame.size());
        return {};
    }
    if (ip->protocol != IPHeader::kUdp) {
        VT_LOG(Velorin::debug, "Discarding non-UDP Message from " + ip->src_ip + " ip.id #" +
                                   std::to_string(ip->identification));
        return {};
    }
    if (ip->more_fragments_flag == 0 && ip->fragment_offset == 0) {
        const auto udp = datagram.subspan(ip->header_length);
        return FromUdp(udp, std::move(packet), std::move(ip));
    }

    if (ip->total_len < ip->header_length || ip->total_len > datagram.size()) {
        DropTruncated("the IPv4 fragment's total length " + std::to_string(ip->total_len) + " does not fit",
                      frame.size());
        return {};
    }
    const auto fragmentBytes = datagram.subspan(ip->header_length, ip->total_len - ip->header_length);
    fragments.InsertFragment(std::make_shared<IPFragment>(
        std::move(packet), ip, std::make_shared<ByteVector>(fragmentBytes.begin(), fragmentBytes.end())));
    const auto complete = fragments.GetCompleteMessage();
    if (!complete) return {};
    return FromUdp(*complete->payload, complete->packetHeader, complete->ipHeader);
}
