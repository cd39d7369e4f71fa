#pragma once

// Builds Ethernet frames carrying IPv4 and UDP, and edits the IPv4 header of captured frames.

#include <cstdint>
#include <string>
#include <vector>

namespace testframes {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

inline std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

struct Ipv4 {
    std::uint8_t protocol = 17;
    std::uint16_t identification = 1;
    bool moreFragments = false;
    std::uint16_t fragmentOffset = 0;  // bytes, a multiple of 8
    std::vector<std::uint8_t> options;  // a multiple of 4 bytes
    std::uint8_t source[4] = {10, 0, 0, 1};
    std::uint8_t destination[4] = {10, 0, 0, 2};
};

// Ethernet (14 zero-MAC bytes, IPv4 type) + IPv4 header + `payload` (the IPv4 payload).
inline Bytes Frame(const Ipv4& ip, const Bytes& payload) {
    Bytes b(14, 0);
    b[12] = 0x08;
    const std::size_t headerLength = 20 + ip.options.size();
    b.resize(14 + headerLength, 0);
    b[14] = static_cast<std::uint8_t>(0x40 | (headerLength / 4));
    Put16(b, 16, static_cast<std::uint16_t>(headerLength + payload.size()));
    Put16(b, 18, ip.identification);
    Put16(b, 20, static_cast<std::uint16_t>((ip.moreFragments ? 0x2000 : 0) | (ip.fragmentOffset / 8)));
    b[22] = 64;
    b[23] = ip.protocol;
    for (int i = 0; i < 4; ++i) {
        b[26 + static_cast<std::size_t>(i)] = ip.source[i];
        b[30 + static_cast<std::size_t>(i)] = ip.destination[i];
    }
    std::copy(ip.options.begin(), ip.options.end(), b.begin() + 34);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A UDP datagram (header + payload); `length` overrides the stated length.
inline Bytes Udp(const Bytes& payload, int length = -1, std::uint16_t sourcePort = 7400,
                 std::uint16_t destinationPort = 7410) {
    Bytes b(8, 0);
    Put16(b, 0, sourcePort);
    Put16(b, 2, destinationPort);
    Put16(b, 4, static_cast<std::uint16_t>(length >= 0 ? length : static_cast<int>(8 + payload.size())));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Offsets in a frame whose IPv4 header begins at byte 14.
constexpr std::size_t kIpId = 18, kIpFlags = 20, kIpSource = 26, kIpDestination = 30;

inline std::uint16_t Identification(const Bytes& frame) { return Get16(frame, kIpId); }
inline bool MoreFragments(const Bytes& frame) { return (Get16(frame, kIpFlags) & 0x2000) != 0; }
inline std::uint16_t FragmentOffset(const Bytes& frame) {
    return static_cast<std::uint16_t>((Get16(frame, kIpFlags) & 0x1FFF) * 8);
}
inline void SetFragmentOffset(Bytes& frame, std::uint16_t offset) {
    Put16(frame, kIpFlags, static_cast<std::uint16_t>((Get16(frame, kIpFlags) & 0xE000) | (offset / 8)));
}
inline void SetIdentification(Bytes& frame, std::uint16_t id) { Put16(frame, kIpId, id); }
inline void SetSource(Bytes& frame, std::uint8_t lastByte) { frame[kIpSource + 3] = lastByte; }

}  // namespace testframes
