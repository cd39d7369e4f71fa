/*
 * Maps each remote user writer's sequence numbers onto a range that starts near 1 by subtracting a
 * per-writer offset; an offset of 0 leaves them as they are. Inbound rewrites DATA, DATA_FRAG,
 * HEARTBEAT, HEARTBEAT_FRAG and GAP as they arrive, and fixes a writer's offset the first time it
 * is seen, from the numbers in that message. Outbound adds the offset back to ACKNACK and
 * NACK_FRAG bases sent to that writer, and ToWire does the same for a single number. Discovered
 * and Removed move writers between the live map, a bounded queue of undiscovered writers and a
 * bounded memory of removed ones, so a returning writer keeps its offset.
 */
#include "middleware/transport/udp/WriterNumbering.h"

#include <algorithm>
#include <cstring>

#include "core/wire/ByteOrder.h"
#include "middleware/transport/udp/SubmessageEdit.h"

namespace mw {

namespace {

using namespace submessage;

// Where each submessage holds its writerId and its (first) sequence number, its 4-byte header included.
constexpr std::size_t kDataWriterIdAt = 12;
constexpr std::size_t kDataSnAt = 16;
constexpr std::size_t kWriterIdAt = 8;  // HEARTBEAT, GAP, HEARTBEAT_FRAG, ACKNACK, NACK_FRAG
constexpr std::size_t kSnAt = 12;       // HEARTBEAT firstSN, GAP gapStart, HEARTBEAT_FRAG and NACK_FRAG writerSN,
                                        // ACKNACK readerSNState base
constexpr std::size_t kLastSnAt = 20;   // HEARTBEAT lastSN, GAP gapList base
// GAP's gapList bit count, after its 8-byte base at 20.
constexpr std::size_t kGapBitsAt = 28;

// The submessage's writer and its first sequence number, for the submessages a writer sends that name
// its numbers; nullopt for others and for those too short to hold them (the check before Fast DDS left
// out malformed ones).
struct Named {
    Guid writer;
    std::size_t snAt;
};

// Only these five writer-sent kinds are named. `least` is the byte count through the last field
// read later, for example 28 for a HEARTBEAT through lastSN (20 + 8), so Inbound can read both
// numbers without checking bounds again.
std::optional<Named> NamedBy(const Submessage& s)
{
    std::size_t writerAt = kWriterIdAt;
    std::size_t snAt = kSnAt;
    std::size_t least = 0;
    switch (s.id) {
    case kData:
    case kDataFrag:
        writerAt = kDataWriterIdAt;
        snAt = kDataSnAt;
        least = kDataSnAt + 8;
        break;
    case kHeartbeat: least = kLastSnAt + 8; break;
    case kGap: least = kGapBitsAt + 4; break;
    case kHeartbeatFrag: least = kSnAt + 8; break;
    default: return std::nullopt;
    }
    if (s.bytes.size() < least) return std::nullopt;
    Named named{{}, snAt};
    std::memcpy(named.writer.data(), s.prefix.data(), 12);
    std::memcpy(named.writer.data() + 12, s.bytes.data() + writerAt, 4);
    return named;
}

}  // namespace

// A writer seen on the wire before discovery already has an entry on the undiscovered queue;
// taking it off that queue means it cannot be evicted. A new writer takes a remembered offset if
// it was removed earlier, otherwise it stays kUnset until Fix sets it.
void WriterNumbering::Discovered(const Guid& writer)
{
    std::unique_lock lock(mutex_);
    if (auto found = writers_.find(writer); found != writers_.end()) {
        if (found->second.unknown) {
            unknown_.erase(*found->second.unknown);
            found->second.unknown.reset();
        }
        return;
    }
    std::uint64_t offset = kUnset;
    if (auto gone = gone_.find(writer); gone != gone_.end()) {
        offset = gone->second;
        gone_.erase(gone);
        goneOrder_.erase(std::find(goneOrder_.begin(), goneOrder_.end(), writer));
    }
    writers_.emplace(writer, Writer{offset, std::nullopt});
}

// Only a writer whose offset was set is remembered; once more than kMaxGone are kept, the oldest
// is forgotten.
void WriterNumbering::Removed(const Guid& writer)
{
    std::unique_lock lock(mutex_);
    const auto found = writers_.find(writer);
    if (found == writers_.end()) return;
    if (found->second.unknown) unknown_.erase(*found->second.unknown);
    if (found->second.offset != kUnset && !gone_.count(writer)) {
        gone_.emplace(writer, found->second.offset);
        goneOrder_.push_back(writer);
        if (goneOrder_.size() > kMaxGone) {
            gone_.erase(goneOrder_.front());
            goneOrder_.pop_front();
        }
    }
    writers_.erase(found);
}

std::size_t WriterNumbering::WritersKept() const
{
    std::shared_lock lock(mutex_);
    return writers_.size() + gone_.size();
}

// Takes no lock: each caller already holds mutex_, shared or unique.
std::optional<std::uint64_t> WriterNumbering::OffsetOf(const Guid& writer) const
{
    if (const auto found = writers_.find(writer); found != writers_.end()) {
        if (found->second.offset == kUnset) return std::nullopt;
        return found->second.offset;
    }
    // Readers may still hand out samples of a writer removed a moment ago.
    if (const auto gone = gone_.find(writer); gone != gone_.end()) return gone->second;
    return std::nullopt;
}

// Runs under the unique lock and checks the map again first, because another thread may have set
// the offset between Inbound releasing its shared lock and this call.
std::uint64_t WriterNumbering::Fix(const Guid& writer, std::span<const std::uint8_t> message)
{
    auto found = writers_.find(writer);
    if (found != writers_.end() && found->second.offset != kUnset) return found->second.offset;
    std::uint64_t offset = 0;
    if (auto gone = gone_.find(writer); gone != gone_.end()) {
        // Back before discovery tells of it again: as it was numbered.
        offset = gone->second;
    } else {
        std::uint64_t lowest = ~std::uint64_t{0};
        bool heartbeat = false;
        EditSubmessages(message, [&](const Submessage& s) -> std::optional<std::vector<std::uint8_t>> {
            const auto named = NamedBy(s);
            if (!named || named->writer != writer) return std::nullopt;
            if (const auto sn = ReadSn(&s.bytes[named->snAt], s.little); sn > 0) lowest = std::min(lowest, sn);
            heartbeat = heartbeat || s.id == kHeartbeat;
            return std::nullopt;
        });
        // A HEARTBEAT's firstSN marks the writer's oldest sample, so that number becomes 1
        // (firstSN 1000 gives an offset of 999). From data alone, kLeeway numbers below the lowest
        // seen are left free for samples that may still arrive. A lowest at or below `below`
        // leaves the offset at 0.
        const std::uint64_t below = heartbeat ? 1 : 1 + kLeeway;
        if (lowest != ~std::uint64_t{0} && lowest > below) offset = lowest - below;
    }
    if (found != writers_.end()) {
        found->second.offset = offset;
        return offset;
    }
    // A writer not yet discovered joins a FIFO of at most kMaxUndiscovered writers; the oldest is
    // erased from writers_ to make room and is fixed again if it is seen later.
    if (unknown_.size() >= kMaxUndiscovered) {
        writers_.erase(unknown_.front());
        unknown_.pop_front();
    }
    unknown_.push_back(writer);
    writers_.emplace(writer, Writer{offset, std::prev(unknown_.end())});
    return offset;
}

std::optional<std::vector<std::uint8_t>> WriterNumbering::Inbound(std::span<const std::uint8_t> message)
{
    std::shared_lock lock(mutex_);
    return EditSubmessages(message, [&](const Submessage& s) -> std::optional<std::vector<std::uint8_t>> {
        const auto named = NamedBy(s);
        // Builtin writers (discovery's) keep their numbers.
        if (!named || (named->writer[15] & 0xC0) == 0xC0) return std::nullopt;
        auto offset = OffsetOf(named->writer);
        if (!offset) {
            // A shared lock cannot be upgraded, so it is released before the unique lock is taken
            // and taken again afterwards.
            lock.unlock();
            {
                std::unique_lock fixing(mutex_);
                offset = Fix(named->writer, message);
            }
            lock.lock();
        }
        const std::uint64_t o = *offset;
        if (o == 0) return std::nullopt;
        std::vector<std::uint8_t> out(s.bytes.begin(), s.bytes.end());
        const std::uint64_t sn = ReadSn(&s.bytes[named->snAt], s.little);
        switch (s.id) {
        case kHeartbeat: {
            const std::uint64_t last = ReadSn(&s.bytes[kLastSnAt], s.little);
            // A firstSN at or below the offset becomes 1 and a lastSN at or below it becomes 0.
            // With o at 999, firstSN 500 and lastSN 1200 become 1 and 201, while 500 and 900
            // become 1 and 0, an empty range.
            WriteSn(&out[kSnAt], sn > o ? sn - o : 1, s.little);
            WriteSn(&out[kLastSnAt], last > o ? last - o : 0, s.little);
            return out;
        }
        case kGap: {
            // [gapStart, gapList.base), then the bitmap from gapList.base: what lies at or below the
            // offset goes.
            const std::uint64_t base = ReadSn(&s.bytes[kLastSnAt], s.little);
            const std::uint32_t bits = wire::Read32(&s.bytes[kGapBitsAt], !s.little);
            // The base moves up to at least o+1, and each new bit b takes old bit b+shift. With o
            // at 999, base 995 and 10 bits, the shift is 5, so old bit 5 (number 1000) becomes bit
            // 0 at base 1000, written as 1. Bits taken from at or past `bits` read as clear.
            const std::uint64_t newBase = std::max(base, o + 1);
            const std::uint64_t shift = newBase - base;
            const std::size_t words = (std::min<std::uint32_t>(bits, 256) + 31) / 32;
            if (s.bytes.size() < kGapBitsAt + 4 + 4 * words) return std::nullopt;
            bool anyBit = false;
            std::array<std::uint32_t, 8> in{};
            for (std::size_t w = 0; w < words; ++w) in[w] = wire::Read32(&s.bytes[kGapBitsAt + 4 + 4 * w], !s.little);
            for (std::size_t w = 0; w < words; ++w) {
                std::uint32_t word = 0;
                for (std::uint32_t b = 0; b < 32; ++b) {
                    const std::uint64_t from = 32 * w + b + shift;
                    if (from < bits && ((in[from / 32] >> (31 - from % 32)) & 1)) word |= 1u << (31 - b);
                }
                anyBit = anyBit || word != 0;
                Put32(&out[kGapBitsAt + 4 + 4 * w], word, s.little);
            }
            const std::uint64_t start = std::max(sn, o + 1);
            // A GAP left with nothing above the offset, its range empty and no bit set, is
            // replaced by no bytes.
            if (start >= newBase && !anyBit) return std::vector<std::uint8_t>{};
            WriteSn(&out[kSnAt], start - o, s.little);
            WriteSn(&out[kLastSnAt], newBase - o, s.little);
            return out;
        }
        default:
            // A sample or fragment of one numbered at or below the offset cannot be told to Fast DDS.
            if (sn <= o) return std::vector<std::uint8_t>{};
            WriteSn(&out[named->snAt], sn - o, s.little);
            return out;
        }
    });
}

std::optional<std::vector<std::uint8_t>> WriterNumbering::Outbound(std::span<const std::uint8_t> message) const
{
    std::shared_lock lock(mutex_);
    // Set by an INFO_DST and kept for every later submessage in the message, because ACKNACK and
    // NACK_FRAG carry only the writer's entity id.
    std::optional<std::array<std::uint8_t, 12>> destination;
    return EditSubmessages(message, [&](const Submessage& s) -> std::optional<std::vector<std::uint8_t>> {
        if (s.id == kInfoDst && s.bytes.size() >= 16) {
            destination.emplace();
            std::memcpy(destination->data(), &s.bytes[4], 12);
            return std::nullopt;
        }
        if ((s.id != kAckNack && s.id != kNackFrag) || !destination || s.bytes.size() < kSnAt + 8) return std::nullopt;
        Guid writer{};
        std::memcpy(writer.data(), destination->data(), 12);
        std::memcpy(writer.data() + 12, &s.bytes[kWriterIdAt], 4);
        const auto offset = OffsetOf(writer);
        // A writer with no offset or an offset of 0 was never renumbered, so its readers' numbers
        // already match the wire.
        if (!offset || *offset == 0) return std::nullopt;
        const std::uint64_t sn = ReadSn(&s.bytes[kSnAt], s.little);
        // An ACKNACK's base of 0 stands for no number (Fast DDS's first, before it heard of any).
        if (sn == 0) return std::nullopt;
        std::vector<std::uint8_t> out(s.bytes.begin(), s.bytes.end());
        // For example, Fast DDS's base of 1 for a writer with offset 999 is sent as 1000.
        WriteSn(&out[kSnAt], sn + *offset, s.little);
        return out;
    });
}

std::int64_t WriterNumbering::ToWire(const Guid& writer, std::int64_t sn) const
{
    // Numbers of 0 or below pass through unchanged; a writer with no offset is taken as already
    // numbered as on the wire.
    if (sn <= 0) return sn;
    std::shared_lock lock(mutex_);
    const auto offset = OffsetOf(writer);
    return offset ? sn + static_cast<std::int64_t>(*offset) : sn;
}

}  // namespace mw
