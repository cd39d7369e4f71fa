#pragma once

// The records that travel with every passively captured RTPS message: the capture record of the
// frame, its IPv4 and UDP headers, the fragments of a datagram and the datagram itself. They are
// built once by the capture thread and then only read, by any number of worker threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/memory/RecyclingAllocator.h"

// A datagram's bytes: made on the capture thread, dropped on the workers.
using ByteVector = std::vector<std::uint8_t, memory::RecyclingBytesAllocator<std::uint8_t>>;

class PacketHeader {
public:
    ~PacketHeader();

    std::uint32_t ts_sec = 0;   // capture time, seconds since the epoch
    std::uint32_t ts_usec = 0;  // microseconds within that second
    std::uint32_t caplen = 0;   // bytes captured
    std::uint32_t len = 0;      // bytes on the wire
    std::int64_t arrival = 0;   // steady clock, nanoseconds, when the capture loop got the frame
    std::uint32_t capture = 0;  // the engine's number of the capture that took it; 0 for none
};

// Fields in host order.
class IPHeader {
public:
    static constexpr std::size_t kMinimumSize = 20;
    static constexpr std::uint32_t kUdp = 0;
    static constexpr std::uint32_t kOtherProtocol = 3;

    IPHeader() = default;
    // Reads the fixed 20 bytes of an IPv4 header; the caller makes sure they exist.
    explicit IPHeader(std::span<const std::uint8_t, kMinimumSize> bytes);
    ~IPHeader();

    std::uint8_t version = 0;
    std::uint32_t header_length = 0;  // bytes
    std::uint8_t tos = 0;
    std::uint16_t total_len = 0;
    std::uint16_t identification = 0;
    std::uint8_t reserved_flag = 0;
    std::uint8_t dont_fragment_flag = 0;
    std::uint8_t more_fragments_flag = 0;
    std::uint16_t fragment_offset = 0;  // bytes
    std::uint16_t ttl = 0;
    std::uint32_t protocol = kOtherProtocol;  // kUdp or kOtherProtocol
    std::uint8_t protocolNumber = 0;          // the wire's protocol byte, which tells fragments apart
    std::uint16_t crc = 0;
    std::string src_ip;
    std::string dst_ip;
};

// Fields in host order.
class UDPHeader {
public:
    static constexpr std::size_t kSize = 8;

    UDPHeader() = default;
    explicit UDPHeader(std::span<const std::uint8_t, kSize> bytes);
    ~UDPHeader();

    std::uint16_t src_port = 0;
    std::uint16_t dst_port = 0;
    std::uint16_t length = 0;  // header and payload, bytes
    std::uint16_t crc = 0;
};

// One IPv4 fragment (payload: its share of the datagram) or a reassembled datagram (payload: the
// joined IPv4 payload; headers: those of the fragment that completed it).
class IPFragment {
public:
    IPFragment(std::shared_ptr<PacketHeader> packet, std::shared_ptr<IPHeader> ip, std::shared_ptr<ByteVector> bytes);
    ~IPFragment();

    std::shared_ptr<PacketHeader> packetHeader;
    std::shared_ptr<IPHeader> ipHeader;
    std::shared_ptr<ByteVector> payload;
};

class IPCompleteMessage {
public:
    IPCompleteMessage(std::shared_ptr<PacketHeader> packet, std::shared_ptr<IPHeader> ip,
                      std::shared_ptr<ByteVector> bytes);
    ~IPCompleteMessage();

    std::shared_ptr<PacketHeader> packetHeader;
    std::shared_ptr<IPHeader> ipHeader;
    std::shared_ptr<ByteVector> payload;
};

class FrameRecords;

// One UDP datagram whose payload (length - 8 bytes) begins with "RTPS"; or a captured frame that is
// not an IPv4 fragment, to be taken apart later on another thread (see FramePipeline::Parsed).
class MessageOrigin;

class RTPSMessage {
public:
    RTPSMessage(std::shared_ptr<PacketHeader> packet, std::shared_ptr<IPHeader> ip, std::shared_ptr<UDPHeader> udp,
                std::shared_ptr<ByteVector> bytes);
    RTPSMessage() = default;
    ~RTPSMessage();

    std::shared_ptr<PacketHeader> packetHeader;
    std::shared_ptr<IPHeader> ipHeader;
    std::shared_ptr<UDPHeader> udpHeader;
    std::shared_ptr<ByteVector> payload;
    // Set, and nothing else, until the frame has been parsed: its payload holds the whole frame.
    // The message is then the frame's own (FrameRecords::unparsed), and its handle owns the frame.
    FrameRecords* unparsedFrame = nullptr;
    // Counts the message in its capture's load until the router has taken it apart.
    std::shared_ptr<MessageOrigin> origin;
};

// The records of one captured frame in one allocation, filled by the capture thread. The frame's
// RTPS message and the records it holds point into it and share its ownership, so a frame costs
// this block, its message and the payload's bytes however far its records travel; it lives while
// any of them is held.
class FrameRecords {
public:
    FrameRecords() = default;
    FrameRecords(const FrameRecords&) = delete;
    FrameRecords& operator=(const FrameRecords&) = delete;

    // `member` of `frame`, sharing its ownership.
    template <class T>
    static std::shared_ptr<T> Share(const std::shared_ptr<FrameRecords>& frame, T& member) {
        return std::shared_ptr<T>(frame, &member);
    }

    // The frame's RTPS message over its packet, ip, udp and payload (ip and udp set).
    static std::shared_ptr<RTPSMessage> Message(const std::shared_ptr<FrameRecords>& frame);
    // The same message, filled into `message`.
    static void FillMessage(const std::shared_ptr<FrameRecords>& frame, RTPSMessage& message);

    PacketHeader packet;
    std::optional<IPHeader> ip;    // once the frame is known to hold an IPv4 header
    std::optional<UDPHeader> udp;  // once it is known to hold a UDP header
    ByteVector payload;            // the RTPS message, the bytes of an IPv4 fragment, or the whole frame
    std::optional<RTPSMessage> unparsed;  // the frame as a message to be parsed later (FramePipeline::Parsed)
};
