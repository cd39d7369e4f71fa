#include "middleware/transport/udp/SequenceJumps.h"

#include <algorithm>
#include <cstring>

#include "middleware/sample/GuidText.h"
#include "middleware/transport/udp/SubmessageEdit.h"

namespace mw {

namespace {

using submessage::kAckNack;
using submessage::kGap;
using submessage::kHeartbeat;
using submessage::kInfoDst;

// Offsets in the submessage (its 4-byte header included).
constexpr std::size_t kWriterIdAt = 8;
constexpr std::size_t kFirstAt = 12;  // HEARTBEAT firstSN; GAP gapStart
constexpr std::size_t kGapBaseAt = 20;
constexpr std::size_t kGapBitsAt = 28;
// An ACKNACK's writerId and the base of its readerSNState, in its body.
constexpr std::size_t kAckWriterIdAt = 4;
constexpr std::size_t kAckBaseAt = 8;

// A sequence number; nullopt when not positive.
std::optional<std::uint64_t> PositiveSn(const std::uint8_t* at, bool little)
{
    const std::uint64_t sn = ReadSn(at, little);
    return sn > 0 ? std::optional(sn) : std::nullopt;
}

}  // namespace

std::uint64_t SequenceJumps::Budget::Affordable(Clock::time_point now, std::uint64_t perSecond, std::uint64_t atOnce)
{
    if (now > refilled) {
        tokens = std::min(double(atOnce), tokens + std::chrono::duration<double>(now - refilled).count() * double(perSecond));
        refilled = now;
    }
    return tokens > 0 ? static_cast<std::uint64_t>(tokens) : 0;
}

std::size_t SequenceJumps::WritersKept() const
{
    std::lock_guard lock(mutex_);
    return writers_.size();
}

void SequenceJumps::Sent(std::span<const std::uint8_t> message)
{
    using namespace submessage;
    if (message.size() < kMessageHeaderSize || std::memcmp(message.data(), "RTPS", 4) != 0) return;
    std::optional<SenderDrops::Prefix> destination;
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    for (std::size_t at = kMessageHeaderSize; at + kSubmessageHeaderSize <= message.size();) {
        const std::uint8_t id = message[at];
        const bool little = (message[at + 1] & kFlagEndianness) != 0;
        std::size_t length = wire::Read16(&message[at + 2], !little);
        if (length == 0 && id != kPad && id != submessage::kInfoTs) length = message.size() - at - kSubmessageHeaderSize;
        const std::size_t body = at + kSubmessageHeaderSize;
        if (body + length > message.size()) break;
        if (id == kInfoDst && length >= 12) {
            destination.emplace();
            std::memcpy(destination->data(), &message[body], destination->size());
        } else if (id == kAckNack && length >= kAckBaseAt + 8 && destination) {
            if (const auto base = PositiveSn(&message[body + kAckBaseAt], little)) {
                Writer writer{};
                std::memcpy(writer.data(), destination->data(), destination->size());
                std::memcpy(writer.data() + 12, &message[body + kAckWriterIdAt], 4);
                if (!lock.owns_lock()) lock.lock();
                // A writer first known by its acknowledgement has its whole allowance.
                auto& progress = ProgressOf(writer, Clock::time_point{});
                progress.acked = std::max(progress.acked, *base - 1);
            }
        }
        at = body + ((length + 3) & ~std::size_t{3});
    }
}

SequenceJumps::Progress& SequenceJumps::ProgressOf(const Writer& writer, Clock::time_point now)
{
    auto found = writers_.find(writer);
    if (found == writers_.end()) {
        if (writers_.size() >= kMaxWriters) writers_.erase(writers_.begin());
        found = writers_.emplace(writer, Progress{0, 0, {double(kMostAtOnce), now}}).first;
    }
    return found->second;
}

std::optional<std::vector<std::uint8_t>> SequenceJumps::Bound(std::span<const std::uint8_t> message, const Note& note,
                                                              Clock::time_point now)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return EditSubmessages(message, [&](const Submessage& s) -> std::optional<std::vector<std::uint8_t>> {
        if (s.id == kHeartbeat ? s.bytes.size() < 32 : s.id != kGap || s.bytes.size() < 32) return std::nullopt;
        const auto first = PositiveSn(&s.bytes[kFirstAt], s.little);
        if (!first) return std::nullopt;  // refused by Fast DDS as it is
        Writer writer{};
        std::memcpy(writer.data(), s.prefix.data(), 12);
        std::memcpy(writer.data() + 12, s.bytes.data() + kWriterIdAt, 4);
        Progress& progress = ProgressOf(writer, now);
        const std::uint64_t acked = progress.acked;
        const std::uint64_t passed = std::max(acked, progress.passed);
        const auto affordable = [&] { return progress.budget.Affordable(now, kMostPerSecond, kMostAtOnce); };
        std::vector<std::uint8_t> cut(s.bytes.begin(), s.bytes.end());
        if (s.id == kHeartbeat) {
            // It moves a reader from where the reader is: where earlier ones took it, or no nearer than
            // what it acknowledged if Fast DDS ignored those. Only new ground costs: the rest was paid for.
            const std::uint64_t target = *first - 1;
            if (target <= acked) return std::nullopt;
            std::uint64_t to = std::min(target, acked + kMostAhead);
            if (to > passed) {
                const std::uint64_t ground = std::min(to - passed, affordable());
                progress.budget.tokens -= double(ground);
                to = passed + ground;
                progress.passed = to;
            }
            if (to == target) return std::nullopt;
            WriteSn(&cut[kFirstAt], to + 1, s.little);
            note(s.prefix, "HEARTBEAT of writer " + GuidText(writer) + " moving its readers on to sequence number " +
                               std::to_string(target) + " while they acknowledged " + std::to_string(acked) +
                               " (cut to " + std::to_string(to) + "; they catch up over the writer's later ones)");
            return cut;
        }
        const auto base = PositiveSn(&s.bytes[kGapBaseAt], s.little);
        if (!base) return std::nullopt;
        const std::uint32_t bits = wire::Read32(&s.bytes[kGapBitsAt], !s.little);
        // The range [first, base) Fast DDS steps over, every number of it, then the bitmap from base. (What
        // one reader acknowledged may be news to another reader of the writer, so none of it is left out.)
        const std::uint64_t rangeEnd = *base - 1;
        std::uint64_t to = rangeEnd;
        if (rangeEnd >= *first) {
            const std::uint64_t reach = std::min(rangeEnd, acked + kMostAhead);
            to = reach < *first ? *first - 1 : *first - 1 + std::min(reach - *first + 1, affordable());
            progress.budget.tokens -= double(to + 1 - *first);
            // Following on from where readers were taken, it takes them further.
            if (*first <= passed + 1) progress.passed = std::max(progress.passed, to);
        }
        const std::uint64_t bitsKept =
            to < rangeEnd || *base > acked + kMostAhead ? 0 : std::min<std::uint64_t>(bits, acked + kMostAhead - *base + 1);
        if (to == rangeEnd && bitsKept == bits) return std::nullopt;
        note(s.prefix, "GAP of writer " + GuidText(writer) + " naming sequence numbers up to " +
                           std::to_string(rangeEnd + bits) + " while its readers acknowledged " + std::to_string(acked) +
                           " (cut to " + std::to_string(to < rangeEnd ? to : rangeEnd + bitsKept) + ")");
        if (to < *first && bitsKept == 0) {
            // Nothing left: padding now, its length written out (a PAD of length 0 would not run to the
            // end of the message as a last GAP does).
            cut[0] = submessage::kPad;
            const auto length = static_cast<std::uint16_t>(cut.size() - submessage::kSubmessageHeaderSize);
            cut[2] = static_cast<std::uint8_t>(s.little ? length : length >> 8);
            cut[3] = static_cast<std::uint8_t>(s.little ? length >> 8 : length);
            return cut;
        }
        if (to < rangeEnd) WriteSn(&cut[kGapBaseAt], to + 1, s.little);
        Put32(&cut[kGapBitsAt], static_cast<std::uint32_t>(bitsKept), s.little);
        return cut;
    });
}

}  // namespace mw
