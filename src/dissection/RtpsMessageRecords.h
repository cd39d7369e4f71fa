#pragma once

// The parts of a captured RTPS message that a passive sample keeps: the capture record, the IPv4
// and UDP headers of its datagram, the RTPS header and the DATA sub-message header. The passive
// engine fills them while it parses a packet.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

struct PacketHeader {
    std::int32_t seconds = 0;
    std::uint32_t microseconds = 0;
};

// All fields in host order.
struct IPHeader {
    std::uint8_t version = 0;
    std::uint32_t header_length = 0;  // bytes
    std::uint8_t tos = 0;
    std::uint16_t total_len = 0;
    std::uint16_t identification = 0;
    std::uint8_t dont_fragment_flag = 0;
    std::uint8_t more_fragments_flag = 0;
    std::uint16_t fragment_offset = 0;  // bytes
    std::uint16_t ttl = 0;
    std::uint16_t checksum = 0;
    std::string src_ip;
    std::string dst_ip;
};

struct UDPHeader {
    std::uint16_t src_port = 0;
    std::uint16_t dst_port = 0;
    std::uint16_t length = 0;
    std::uint16_t checksum = 0;
};

struct RTPSMessageHeader {
    // In the byte order of the RTPS header.
    std::array<std::uint8_t, 12> guidPrefix{};
    // INFO_TS time in nanoseconds since the epoch, when the message carries one.
    bool hasTimestamp = false;
    std::uint64_t timestampNanoseconds = 0;
};

struct RTPSUserDataMessageHeader {
    // Read big-endian from its four wire bytes.
    std::uint32_t writerEntityId = 0;
    std::int32_t writerSequenceHigh = 0;
    std::uint32_t writerSequenceLow = 0;
};

struct RTPSUserDataMessage {
    std::shared_ptr<PacketHeader> packetHeader;
    std::shared_ptr<IPHeader> ipHeader;
    std::shared_ptr<UDPHeader> udpHeader;
    std::shared_ptr<RTPSMessageHeader> rtpsHeader;
    std::shared_ptr<RTPSUserDataMessageHeader> submessageHeader;
};
