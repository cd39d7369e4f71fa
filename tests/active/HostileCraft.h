#pragma once

// Crafted RTPS datagrams for the hostile datagram tests: little-endian submessages in a writer's name,
// sent from a plain UDP socket to every port of a domain's first participants on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "middleware/sample/SampleInfo.h"

namespace activetest::hostile {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An entity id: its key's three bytes, then its kind, whatever the submessage's byte order.
inline void PutEntity(Bytes& b, std::uint32_t id) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
}

inline void PutSn(Bytes& b, std::uint64_t sn) {
    Put32(b, static_cast<std::uint32_t>(sn >> 32));
    Put32(b, static_cast<std::uint32_t>(sn));
}

// Padded to a multiple of 4 bytes, as every submessage must be (a receiver may take one that is not for
// malformed): a fragment of a few bytes then carries the padding after them.
inline Bytes Submessage(std::uint8_t id, std::uint8_t flags, const Bytes& body) {
    Bytes sub{id, static_cast<std::uint8_t>(0x01 | flags)};
    Put16(sub, static_cast<std::uint16_t>((body.size() + 3) & ~std::size_t{3}));
    sub.insert(sub.end(), body.begin(), body.end());
    sub.resize(4 + ((body.size() + 3) & ~std::size_t{3}), 0);
    return sub;
}

// Submessages from `writer`'s entity; the message header carries its prefix.
struct Craft {
    mw::Guid writer;

    Bytes Header() const {
        Bytes m{'R', 'T', 'P', 'S', 2, 3, 0x01, 0x0F};
        m.insert(m.end(), writer.begin(), writer.begin() + 12);
        return m;
    }

    // readerId (any reader unless given), writerId and a sequence number.
    Bytes Ids(std::uint64_t sn, std::uint32_t readerId = 0) const {
        Bytes b;
        Put32(b, readerId);
        b.insert(b.end(), writer.begin() + 12, writer.end());
        PutSn(b, sn);
        return b;
    }

    Bytes Frag(std::uint8_t flags, std::uint64_t sn, std::uint32_t first, std::uint16_t count, std::uint16_t size,
               std::uint32_t sampleSize, const Bytes& inlineQos, const Bytes& payload, std::uint16_t toInlineQos = 28) const {
        Bytes body;
        Put16(body, 0);
        Put16(body, toInlineQos);
        const Bytes ids = Ids(sn);
        body.insert(body.end(), ids.begin(), ids.end());
        Put32(body, first);
        Put16(body, count);
        Put16(body, size);
        Put32(body, sampleSize);
        body.insert(body.end(), inlineQos.begin(), inlineQos.end());
        body.insert(body.end(), payload.begin(), payload.end());
        return Submessage(0x16, flags, body);
    }

    Bytes Data(std::uint8_t flags, std::uint64_t sn, const Bytes& inlineQos, const Bytes& payload) const {
        Bytes body{0, 0, 16, 0};
        const Bytes ids = Ids(sn);
        body.insert(body.end(), ids.begin(), ids.end());
        body.insert(body.end(), inlineQos.begin(), inlineQos.end());
        body.insert(body.end(), payload.begin(), payload.end());
        return Submessage(0x15, flags, body);
    }

    Bytes Heartbeat(std::uint64_t first, std::uint64_t last, std::uint32_t count, std::uint32_t readerId = 0) const {
        Bytes body = Ids(first, readerId);
        PutSn(body, last);
        Put32(body, count);
        return Submessage(0x07, 0, body);
    }

    // A GAP of [start, base) and `bits` numbers from base, all of them in the GAP.
    Bytes Gap(std::uint64_t start, std::uint64_t base, std::uint32_t bits = 0) const {
        Bytes body = Ids(start);
        PutSn(body, base);
        Put32(body, bits);
        for (std::uint32_t word = 0; word < (bits + 31) / 32; ++word) Put32(body, 0xFFFFFFFFu);
        return Submessage(0x08, 0, body);
    }

    Bytes HeartbeatFrag(std::uint64_t sn, std::uint32_t lastFragment, std::uint32_t count) const {
        Bytes body = Ids(sn);
        Put32(body, lastFragment);
        Put32(body, count);
        return Submessage(0x13, 0, body);
    }

    // From reader `readerId` of this participant to writer `writerId` of the participant INFO_DST names: an
    // ACKNACK asking for `bits` numbers from base, or a NACK_FRAG asking for fragments [1, bits] of one.
    Bytes AckNack(std::uint32_t readerId, std::uint32_t writerId, std::uint64_t base, std::uint32_t bits,
                  std::uint32_t count) const {
        Bytes body;
        PutEntity(body, readerId);
        PutEntity(body, writerId);
        PutSn(body, base);
        Put32(body, bits);
        for (std::uint32_t word = 0; word < (bits + 31) / 32; ++word) Put32(body, 0xFFFFFFFFu);
        Put32(body, count);
        return Submessage(0x06, 0, body);
    }
    Bytes NackFrag(std::uint32_t readerId, std::uint32_t writerId, std::uint64_t sn, std::uint32_t bits,
                   std::uint32_t count) const {
        Bytes body;
        PutEntity(body, readerId);
        PutEntity(body, writerId);
        PutSn(body, sn);
        Put32(body, 1);
        Put32(body, bits);
        for (std::uint32_t word = 0; word < (bits + 31) / 32; ++word) Put32(body, 0xFFFFFFFFu);
        Put32(body, count);
        return Submessage(0x12, 0, body);
    }

    static Bytes InfoDst(const Bytes& prefix) { return Submessage(0x0E, 0, prefix); }

    Bytes Message(std::initializer_list<Bytes> subs) const {
        Bytes m = Header();
        for (const auto& s : subs) m.insert(m.end(), s.begin(), s.end());
        return m;
    }
};

// To every port of the first participants of a domain on loopback: discovery (multicast and unicast)
// and user traffic (unicast).
inline void SendToDomain(std::int32_t domain, const Bytes& message) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    std::vector<int> ports{7400 + 250 * domain, 7401 + 250 * domain};
    for (int participant = 0; participant < 3; ++participant) {
        ports.push_back(7410 + 250 * domain + 2 * participant);
        ports.push_back(7411 + 250 * domain + 2 * participant);
    }
    for (const int port : ports) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    close(fd);
}

// A sample of Hst::Note (tests/active/data/hostile) of `size` bytes in all: its id, and a text of as
// many 'A' as fill the rest.
inline Bytes NoteOfSize(std::int32_t id, std::uint32_t size) {
    Bytes out{0, 1, 0, 0};
    Put32(out, static_cast<std::uint32_t>(id));
    Put32(out, size - 12);  // string length, its terminating zero included
    out.resize(size - 1, 'A');
    out.push_back(0);
    return out;
}

inline Bytes Note(std::int32_t id) { return NoteOfSize(id, 14); }

}  // namespace activetest::hostile
