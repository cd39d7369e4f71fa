/*
 * Builds RTPS messages byte by byte for parser tests. Writer appends integers in the byte order
 * set by its flag. Header writes the 20-byte message header, and Submessage frames a body, taking
 * its byte order from flag bit 0x01. DataSubmessage and BatchSubmessage fill bodies from option
 * structs, some of which can state lengths that disagree with the content. Message joins a header
 * and sub-messages.
 */
#pragma once

// Builds RTPS messages byte by byte, in either byte order, for parser tests.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace testrtps {

using Bytes = std::vector<std::uint8_t>;
using Prefix = std::array<std::uint8_t, 12>;

struct Writer {
    bool little = true;
    Bytes bytes;
    void U8(std::uint8_t v) { bytes.push_back(v); }
    // For 0x1234, little order writes 34 12 and big order writes 12 34.
    void U16(std::uint16_t v) {
        if (little) {
            U8(static_cast<std::uint8_t>(v));
            U8(static_cast<std::uint8_t>(v >> 8));
        } else {
            U8(static_cast<std::uint8_t>(v >> 8));
            U8(static_cast<std::uint8_t>(v));
        }
    }
    // Built from two U16 halves: in little order, 0x11223344 becomes 44 33 22 11.
    void U32(std::uint32_t v) {
        if (little) {
            U16(static_cast<std::uint16_t>(v));
            U16(static_cast<std::uint16_t>(v >> 16));
        } else {
            U16(static_cast<std::uint16_t>(v >> 16));
            U16(static_cast<std::uint16_t>(v));
        }
    }
    // Ignores `little`, so entity IDs come out big-endian in either order.
    void BigEndian32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) U8(static_cast<std::uint8_t>(v >> shift));
    }
    // The high 32 bits come first, then the low 32 bits, each in the writer's order. For sn 1 that
    // is 0 then 1; a negative sn gives a high word of 0xFFFFFFFF.
    void Sequence(std::int64_t sn) {
        U32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sn) >> 32));
        U32(static_cast<std::uint32_t>(sn));
    }
    void Raw(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

struct Parameter {
    std::uint16_t id;
    Bytes value;
};

// Each entry is id, length, then value, and the value is not padded, so callers supply any padding
// themselves.
inline void ParameterList(Writer& w, const std::vector<Parameter>& parameters) {
    for (const auto& p : parameters) {
        w.U16(p.id);
        w.U16(static_cast<std::uint16_t>(p.value.size()));
        w.Raw(p.value);
    }
    w.U16(1);  // PID_SENTINEL
    w.U16(0);
}

// Written big-endian: "RTPS", the major and minor version, the vendor, and the 12-byte prefix, 20
// bytes in all.
inline Bytes Header(std::uint16_t vendor = 0x010F, const Prefix& prefix = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                    std::uint8_t major = 2, std::uint8_t minor = 3) {
    Writer w;
    w.little = false;
    w.Raw({'R', 'T', 'P', 'S', major, minor});
    w.U16(vendor);
    for (const std::uint8_t byte : prefix) w.U8(byte);
    return w.bytes;
}

// Sub-message header and body; octetsToNextHeader is the body's size unless given.
inline Bytes Submessage(std::uint8_t kind, std::uint8_t flags, const Bytes& body,
                        std::optional<std::uint16_t> octetsToNextHeader = std::nullopt) {
    Writer w;
    w.little = (flags & 0x01) != 0;
    w.U8(kind);
    w.U8(flags);
    // An override lets a test state a length that disagrees with the body. A body larger than
    // 65535 bytes would have its size truncated.
    w.U16(octetsToNextHeader.value_or(static_cast<std::uint16_t>(body.size())));
    w.Raw(body);
    return w.bytes;
}

struct Data {
    bool little = true;
    std::uint32_t readerId = 0;
    std::uint32_t writerId = 0x00000102;
    std::int64_t sequence = 1;
    // Defaults to 16, the size of the reader ID, writer ID and sequence number that follow the
    // field.
    std::uint16_t octetsToInlineQos = 16;
    std::optional<std::vector<Parameter>> inlineQos;
    std::optional<Bytes> serialized;  // encapsulation header first
    bool key = false;
};

inline Bytes DataSubmessage(const Data& d) {
    Writer w;
    w.little = d.little;
    w.U16(0);  // extra flags
    w.U16(d.octetsToInlineQos);
    w.BigEndian32(d.readerId);
    w.BigEndian32(d.writerId);
    w.Sequence(d.sequence);
    if (d.inlineQos) ParameterList(w, *d.inlineQos);
    if (d.serialized) w.Raw(*d.serialized);
    // Little order with inline QoS and a serialized payload gives 0x01|0x02|0x04 = 0x07; with key
    // set, 0x08 replaces 0x04.
    const std::uint8_t flags = static_cast<std::uint8_t>((d.little ? 0x01 : 0) | (d.inlineQos ? 0x02 : 0) |
                                                         (d.serialized && !d.key ? 0x04 : 0) | (d.key ? 0x08 : 0));
    return Submessage(0x15, flags, w.bytes);
}

struct BatchSample {
    std::uint8_t flags = 0x08;  // D
    Bytes data;                 // serialized data without encapsulation header
    std::optional<std::vector<Parameter>> inlineQos;
    std::optional<std::uint32_t> statedLength;  // overrides data.size()
    std::optional<std::uint32_t> offsetSn;      // written when flag O is set; the sample's index if not given
};

struct Batch {
    bool little = true;
    std::uint32_t writerId = 0x00000102;
    std::int64_t batchSequence = 10;
    std::int64_t firstSampleSequence = 20;
    std::optional<std::vector<Parameter>> inlineQos;
    std::uint16_t encapsulationId = 0x0001;
    std::vector<BatchSample> samples;
    std::optional<std::uint32_t> statedInfoListLength;
};

// The info list is built first because its length is written ahead of it.
inline Bytes BatchSubmessage(const Batch& b) {
    Writer infos;
    infos.little = b.little;
    Bytes data;
    for (std::size_t index = 0; index < b.samples.size(); ++index) {
        const BatchSample& s = b.samples[index];
        // The 0x02 flag is forced on whenever inline QoS is given.
        const std::uint8_t flags = static_cast<std::uint8_t>(s.flags | (s.inlineQos ? 0x02 : 0));
        infos.U8(0);
        infos.U8(flags);
        infos.U16(0);
        infos.U32(s.statedLength.value_or(static_cast<std::uint32_t>(s.data.size())));
        // Flag 0x01 adds a fixed timestamp of two 32-bit words.
        if (flags & 0x01) {
            infos.U32(1700000000);
            infos.U32(0);
        }
        if (flags & 0x04) infos.U32(s.offsetSn.value_or(static_cast<std::uint32_t>(index)));
        if (s.inlineQos) ParameterList(infos, *s.inlineQos);
        // Only samples with flag 0x08 contribute bytes, yet each one's length is written
        // regardless.
        if (flags & 0x08) data.insert(data.end(), s.data.begin(), s.data.end());
    }
    Writer w;
    w.little = b.little;
    w.U16(0);
    w.U16(16);
    w.BigEndian32(0);
    w.BigEndian32(b.writerId);
    w.Sequence(b.batchSequence);
    w.Sequence(b.firstSampleSequence);
    // Writes the sample count minus one (0 with no samples), then the count itself.
    w.U32(static_cast<std::uint32_t>(b.samples.size() ? b.samples.size() - 1 : 0));
    w.U32(static_cast<std::uint32_t>(b.samples.size()));
    if (b.inlineQos) ParameterList(w, *b.inlineQos);
    w.U32(b.statedInfoListLength.value_or(static_cast<std::uint32_t>(infos.bytes.size())));
    w.Raw(infos.bytes);
    // The encapsulation ID is big-endian in either order and is followed by 16 zero bits of
    // options.
    w.U8(static_cast<std::uint8_t>(b.encapsulationId >> 8));
    w.U8(static_cast<std::uint8_t>(b.encapsulationId));
    w.U16(0);
    w.Raw(data);
    return Submessage(0x18, static_cast<std::uint8_t>((b.little ? 0x01 : 0) | (b.inlineQos ? 0x02 : 0)), w.bytes);
}

inline Bytes Message(std::initializer_list<Bytes> submessages, const Bytes& header = Header()) {
    Bytes m = header;
    for (const auto& s : submessages) m.insert(m.end(), s.begin(), s.end());
    return m;
}

}  // namespace testrtps
