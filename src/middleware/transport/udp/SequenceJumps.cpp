#include "middleware/transport/udp/SequenceJumps.h"

#include <algorithm>
#include <cstring>

#include "middleware/transport/udp/SubmessageEdit.h"

namespace mw {

namespace {

using submessage::kGap;
using submessage::kHeartbeat;

// Offsets in the submessage (its 4-byte header included).
constexpr std::size_t kWriterIdAt = 8;
constexpr std::size_t kFirstAt = 12;  // HEARTBEAT firstSN; GAP gapStart
constexpr std::size_t kGapBaseAt = 20;
constexpr std::size_t kGapBitsAt = 28;

// A sequence number (high signed, low unsigned); nullopt when not positive.
std::optional<std::uint64_t> ReadSn(std::span<const std::uint8_t> at, bool little)
{
    const auto high = static_cast<std::int32_t>(wire::Read32(at.data(), !little));
    const std::uint32_t low = wire::Read32(at.data() + 4, !little);
    if (high < 0 || (high == 0 && low == 0)) return std::nullopt;
    return (std::uint64_t(std::uint32_t(high)) << 32) | low;
}

void Put32(std::uint8_t* p, std::uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (little ? i : 3 - i)));
}

void WriteSn(std::uint8_t* p, std::uint64_t sn, bool little)
{
    Put32(p, static_cast<std::uint32_t>(sn >> 32), little);
    Put32(p + 4, static_cast<std::uint32_t>(sn), little);
}

}  // namespace

std::size_t SequenceJumps::WriterHash::operator()(const Writer& w) const noexcept
{
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, w.guid.data(), 8);
    std::memcpy(&b, w.guid.data() + 8, 8);
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}

std::size_t SequenceJumps::WritersKept() const
{
    std::lock_guard lock(mutex_);
    return lowMarks_.size();
}

std::optional<std::vector<std::uint8_t>> SequenceJumps::Bound(std::span<const std::uint8_t> message, const Note& note)
{
    std::uint64_t left = kMostPerMessage;
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    return EditSubmessages(message, [&](const Submessage& s) -> std::optional<std::vector<std::uint8_t>> {
        if (s.id == kHeartbeat ? s.bytes.size() < 32 : s.id != kGap || s.bytes.size() < 32) return std::nullopt;
        const auto first = ReadSn(s.bytes.subspan(kFirstAt, 8), s.little);
        if (!first) return std::nullopt;  // refused by Fast DDS as it is
        if (!lock.owns_lock()) lock.lock();
        Writer writer{};
        std::memcpy(writer.guid.data(), s.prefix.data(), 12);
        std::memcpy(writer.guid.data() + 12, s.bytes.data() + kWriterIdAt, 4);
        auto found = lowMarks_.find(writer);
        std::uint64_t low = found == lowMarks_.end() ? 0 : found->second;
        const auto keep = [&](std::uint64_t mark) {
            if (mark <= low) return;
            if (found != lowMarks_.end()) {
                found->second = mark;
                return;
            }
            if (lowMarks_.size() >= kMaxWriters) lowMarks_.erase(lowMarks_.begin());
            lowMarks_.emplace(writer, mark);
        };
        std::vector<std::uint8_t> cut(s.bytes.begin(), s.bytes.end());
        if (s.id == kHeartbeat) {
            if (*first - 1 <= low) return std::nullopt;
            const std::uint64_t step = std::min(*first - 1 - low, left);
            left -= step;
            keep(low + step);
            if (low + step == *first - 1) return std::nullopt;
            WriteSn(&cut[kFirstAt], low + step + 1, s.little);
            note(s.prefix, "HEARTBEAT moving writer " + PrefixText(s.prefix) + " on by over " +
                               std::to_string(kMostPerMessage) + " sequence numbers at once (cut to that)");
            return cut;
        }
        const auto base = ReadSn(s.bytes.subspan(kGapBaseAt, 8), s.little);
        if (!base || *base <= *first) return std::nullopt;
        const std::uint64_t range = *base - *first;
        const std::uint64_t step = std::min(range, left);
        left -= step;
        if (*first - 1 <= low) keep(*first - 1 + step);
        if (step == range) return std::nullopt;
        note(s.prefix, "GAP of over " + std::to_string(kMostPerMessage) + " sequence numbers at once (cut to that)");
        if (step == 0) {
            // The message's allowance is spent: padding now, its length written out (a PAD of length 0
            // would not run to the end of the message as a last GAP does).
            cut[0] = submessage::kPad;
            const auto length = static_cast<std::uint16_t>(cut.size() - submessage::kSubmessageHeaderSize);
            cut[2] = static_cast<std::uint8_t>(s.little ? length : length >> 8);
            cut[3] = static_cast<std::uint8_t>(s.little ? length >> 8 : length);
            return cut;
        }
        WriteSn(&cut[kGapBaseAt], *first + step, s.little);
        Put32(&cut[kGapBitsAt], 0, s.little);
        return cut;
    });
}

}  // namespace mw
