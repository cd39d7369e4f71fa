#pragma once

// Walking the sub-messages of an RTPS message and the parameter lists inside them. Offsets are
// worked out in 64 bits and checked against the bytes that exist before anything is read, so a
// length field that lies can neither wrap a position nor reach past the datagram.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace rtps {

inline constexpr std::uint8_t kPad = 0x01;
inline constexpr std::uint8_t kInfoTs = 0x09;
inline constexpr std::uint8_t kDataSession = 0x14;
inline constexpr std::uint8_t kData = 0x15;
inline constexpr std::uint8_t kDataBatch = 0x18;
inline constexpr std::uint16_t kPidSentinel = 0x0001;
// Entity ids of the built-in discovery writers (read big-endian).
inline constexpr std::uint32_t kParticipantWriter = 0x000100C2;
inline constexpr std::uint32_t kPublicationsWriter = 0x000003C2;
inline constexpr std::uint32_t kSubscriptionsWriter = 0x000004C2;

struct Submessage {
    std::uint8_t kind = 0;
    std::uint8_t flags = 0;
    bool littleEndian = false;        // flag E
    std::size_t offset = 0;           // from the start of the message
    std::span<const std::uint8_t> bytes;  // the 4-byte header and the body, inside the message
    std::size_t End() const { return offset + bytes.size(); }
};

// The sub-message that begins at `position`, or nothing when its header or the length it declares
// would end beyond the message (the walk ends there). An octetsToNextHeader of 0 means "to the end
// of the message", except for PAD and INFO_TS, whose body is then empty.
std::optional<Submessage> NextSubmessage(std::span<const std::uint8_t> message, std::size_t position);

// The most records the sub-messages of an RTPS message (its 20-byte header first) can be taken apart
// into: one per DATA, and one per 8 bytes of a DATA_BATCH, as no sample info is shorter, whatever
// count its header claims. Reads the sub-message headers only.
std::size_t RecordsAtMost(std::span<const std::uint8_t> message);

// Skips a parameter list (16-bit id, 16-bit length, value) that begins at `position` of `bytes`,
// ids and lengths in the given order. Returns the offset just behind PID_SENTINEL, or nothing when
// the list runs past the end of `bytes` before its sentinel.
std::optional<std::size_t> SkipParameterList(std::span<const std::uint8_t> bytes, std::size_t position,
                                             bool bigEndian);

}  // namespace rtps
