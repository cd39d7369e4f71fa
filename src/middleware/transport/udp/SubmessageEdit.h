#pragma once

// The submessages of an RTPS message as a transport layer receives it, and a copy of the message in
// which some of them are replaced, made only once the first one is.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "core/wire/ByteOrder.h"

namespace mw {

struct Submessage {
    std::uint8_t id;
    bool little;                                 // its endianness flag
    std::span<const std::uint8_t> bytes;         // header and body
    const std::array<std::uint8_t, 12>& prefix;  // its source's GUID prefix (the message's or an INFO_SRC's)
    std::uint16_t vendorId;                      // its source's vendor, likewise
};

// RTPS 2.x sizes, submessage ids and flags that the layers rewriting messages share.
namespace submessage {
inline constexpr std::size_t kMessageHeaderSize = 20;
inline constexpr std::size_t kSubmessageHeaderSize = 4;
inline constexpr std::uint8_t kPad = 0x01;
inline constexpr std::uint8_t kAckNack = 0x06;
inline constexpr std::uint8_t kHeartbeat = 0x07;
inline constexpr std::uint8_t kGap = 0x08;
inline constexpr std::uint8_t kInfoTs = 0x09;
inline constexpr std::uint8_t kInfoSrc = 0x0C;
inline constexpr std::uint8_t kInfoDst = 0x0E;
inline constexpr std::uint8_t kNackFrag = 0x12;
inline constexpr std::uint8_t kHeartbeatFrag = 0x13;
inline constexpr std::uint8_t kData = 0x15;
inline constexpr std::uint8_t kDataFrag = 0x16;
inline constexpr std::uint8_t kFlagEndianness = 0x01;
// extraFlags, octetsToInlineQos, readerId, writerId, writerSN, fragmentStartingNum,
// fragmentsInSubmessage, fragmentSize and sampleSize.
inline constexpr std::size_t kDataFragFixedSize = 32;
}  // namespace submessage

// Writes of the fields a layer rewrites, in the submessage's byte order (`little`: its endianness flag).
inline void Put32(std::uint8_t* p, std::uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (little ? i : 3 - i)));
}

// A SequenceNumber_t (high signed, low unsigned): its value, 0 when not positive.
inline std::uint64_t ReadSn(const std::uint8_t* at, bool little)
{
    const auto high = static_cast<std::int32_t>(wire::Read32(at, !little));
    const std::uint32_t low = wire::Read32(at + 4, !little);
    if (high < 0) return 0;
    return (std::uint64_t(std::uint32_t(high)) << 32) | low;
}

inline void WriteSn(std::uint8_t* p, std::uint64_t sn, bool little)
{
    Put32(p, static_cast<std::uint32_t>(sn >> 32), little);
    Put32(p + 4, static_cast<std::uint32_t>(sn), little);
}

// Calls `edit` on each submessage but INFO_SRC, in order, and returns the message with every submessage
// for which it returned bytes replaced by those (none: the submessage is left out), or nullopt when it
// replaced none. Not an RTPS message: nullopt. A submessage that runs past the end ends the walk and is
// kept with what follows, as received: malformed messages are left to the check before Fast DDS
// (WellFormedTransport.h).
template <class Edit>
std::optional<std::vector<std::uint8_t>> EditSubmessages(std::span<const std::uint8_t> message, Edit&& edit)
{
    using namespace submessage;
    if (message.size() < kMessageHeaderSize || std::memcmp(message.data(), "RTPS", 4) != 0) return std::nullopt;
    std::array<std::uint8_t, 12> prefix{};
    std::memcpy(prefix.data(), &message[8], prefix.size());
    std::uint16_t vendorId = wire::Read16(&message[6], true);
    std::optional<std::vector<std::uint8_t>> out;
    std::size_t copied = 0;  // bytes of `message` already in `out`
    std::size_t at = kMessageHeaderSize;
    while (at + kSubmessageHeaderSize <= message.size()) {
        const std::uint8_t id = message[at];
        const bool little = (message[at + 1] & kFlagEndianness) != 0;
        std::size_t length = wire::Read16(&message[at + 2], !little);
        // A length of 0 marks the last submessage, which runs to the end of the message.
        if (length == 0 && id != kPad && id != kInfoTs) length = message.size() - at - kSubmessageHeaderSize;
        const std::size_t end = at + kSubmessageHeaderSize + length;
        if (end > message.size()) break;
        const auto bytes = message.subspan(at, end - at);
        if (id == kInfoSrc && length >= 20) {
            vendorId = wire::Read16(&bytes[10], true);
            std::memcpy(prefix.data(), &bytes[12], prefix.size());
        } else if (auto replacement = edit(Submessage{id, little, bytes, prefix, vendorId})) {
            if (!out) out.emplace();
            out->insert(out->end(), message.begin() + copied, message.begin() + at);
            out->insert(out->end(), replacement->begin(), replacement->end());
            copied = end;
        }
        at = end;
    }
    if (out) out->insert(out->end(), message.begin() + copied, message.end());
    return out;
}

}  // namespace mw
