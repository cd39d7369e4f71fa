/*
 * Finds the sub-messages of an RTPS message by their 4-byte headers, counts the most records a
 * message can yield, and steps over parameter lists. Each position is checked against the span's
 * size before any byte is read.
 */
#include "passive/wire/RtpsSubmessages.h"

#include "core/wire/ByteOrder.h"

namespace rtps {

std::optional<Submessage> NextSubmessage(std::span<const std::uint8_t> message, std::size_t position) {
    constexpr std::size_t kHeader = 4;
    if (position > message.size() || message.size() - position < kHeader) return std::nullopt;
    Submessage sub;
    sub.offset = position;
    sub.kind = message[position];
    sub.flags = message[position + 1];
    sub.littleEndian = (sub.flags & 0x01u) != 0;
    // The E flag picks the byte order of the length: big-endian when E is clear.
    const std::uint64_t declared = wire::Read16(message.data() + position + 2, !sub.littleEndian);
    std::uint64_t length = kHeader + declared;
    // For example, a DATA that declares 0 and starts at 40 in a 100-byte message spans the last 60
    // bytes.
    if (declared == 0 && sub.kind != kPad && sub.kind != kInfoTs) length = message.size() - position;
    if (length > message.size() - position) return std::nullopt;
    sub.bytes = message.subspan(position, static_cast<std::size_t>(length));
    return sub;
}

std::size_t RecordsAtMost(std::span<const std::uint8_t> message) {
    constexpr std::size_t kRtpsHeader = 20;
    constexpr std::size_t kShortestSampleInfo = 8;
    std::size_t records = 0;
    std::size_t position = kRtpsHeader;
    while (const auto sub = NextSubmessage(message, position)) {
        if (sub->kind == kData || sub->kind == kDataSession) {
            ++records;
        } else if (sub->kind == kDataBatch) {
            // For example, a 64-byte DATA_BATCH counts as 8 records.
            records += sub->bytes.size() / kShortestSampleInfo;
        }
        // The loop ends at the first position where NextSubmessage finds no whole sub-message.
        position = sub->End();
    }
    return records;
}

std::optional<std::size_t> SkipParameterList(std::span<const std::uint8_t> bytes, std::size_t position,
                                             bool bigEndian) {
    std::uint64_t p = position;
    while (p <= bytes.size() && bytes.size() - p >= 4) {
        const std::uint16_t id = wire::Read16(bytes.data() + p, bigEndian);
        const std::uint64_t length = wire::Read16(bytes.data() + p + 2, bigEndian);
        if (id == kPidSentinel) return static_cast<std::size_t>(p + 4);
        // A length that runs past the end makes p exceed the size, which ends the loop with
        // nothing.
        p += 4 + length;
    }
    return std::nullopt;
}

}  // namespace rtps
