#pragma once

// A GAP that leaves out one sequence number of a writer, built from a DATA or DATA_FRAG of that number:
// what a layer hands Fast DDS in place of a sample it refuses, so that a reliable reader neither asks
// for the sample again nor waits for it, and the writer's later samples are delivered.

#include <cstdint>
#include <span>
#include <vector>

#include "core/wire/ByteOrder.h"
#include "middleware/transport/udp/SubmessageEdit.h"

namespace mw {

// `dataBody`: the body of a DATA or DATA_FRAG (at least its first 20 bytes), in the byte order `little`.
inline std::vector<std::uint8_t> GapFor(std::span<const std::uint8_t> dataBody, bool little)
{
    using namespace submessage;
    // readerId, writerId, gapStart and a gapList of no bits.
    constexpr std::uint16_t kGapLength = 28;
    const auto put32 = [little](std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (little ? 8 * i : 24 - 8 * i)));
    };
    std::vector<std::uint8_t> out;
    out.reserve(kSubmessageHeaderSize + kGapLength);
    out.push_back(kGap);
    out.push_back(little ? kFlagEndianness : 0);
    out.push_back(static_cast<std::uint8_t>(little ? kGapLength : 0));
    out.push_back(static_cast<std::uint8_t>(little ? 0 : kGapLength));
    // readerId, writerId and gapStart as the submessage has them, in the same byte order.
    out.insert(out.end(), dataBody.begin() + 4, dataBody.begin() + 20);
    const auto high = static_cast<std::int32_t>(wire::Read32(&dataBody[12], !little));
    const std::uint32_t low = wire::Read32(&dataBody[16], !little);
    const std::int64_t next = ((static_cast<std::int64_t>(high) << 32) | low) + 1;
    put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(next) >> 32));
    put32(out, static_cast<std::uint32_t>(next));
    put32(out, 0);  // numBits
    return out;
}

}  // namespace mw
