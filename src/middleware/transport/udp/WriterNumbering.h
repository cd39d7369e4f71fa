#pragma once

// Each remote writer's sequence numbers as Fast DDS is handed them: counted from where this participant
// met the writer, not from the writer's first sample.
//
// A reliable reader of Fast DDS 2.9.1 that matches a writer starts its proxy of the writer at sequence
// number 0 and, on the writer's first HEARTBEAT, steps one number at a time up to the writer's first
// sample, on the receive thread and under the reader's lock (StatefulReader::NotifyChanges walks
// WriterProxy::next_cache_change_to_be_notified, with a system call at each step in Debian's build). A
// writer a day into its samples at 1 kHz is 86 million numbers away: seconds during which no datagram of
// any writer is read. So each remote writer (of user entities: builtin ones stay as they are) is given an
// offset, fixed by the first of its messages this participant receives, discovered or not yet (a writer
// that found this participant's readers first sends before this participant knows it, and Fast DDS must
// never read one of its numbers untranslated): the lowest number that message names, less one (less
// kLeeway more when it holds no HEARTBEAT, whose firstSN is the lowest the writer may still send), so
// that the writer's history and samples sent before it but received after it still fit above the offset.
// Numbers at or below the offset are left out (a DATA, DATA_FRAG or HEARTBEAT_FRAG of one, a GAP's part
// below it) or raised to just above it (a HEARTBEAT's firstSN). Every number that leaves this participant
// for that writer (ACKNACK, NACK_FRAG) and every one a reader hands out is translated back.
//
// A writer's offset outlives its removal (for the last kMaxGone writers removed): Fast DDS remembers the
// last number it notified of a writer and resumes from it when the writer comes back. Writers discovery
// has not announced are kept for at most kMaxUndiscovered, the one first seen longest ago forgotten first:
// anyone can send in any writer's name, and Fast DDS reads nothing of a writer it does not know.

#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "middleware/sample/SampleInfo.h"
#include "middleware/transport/udp/WriterSample.h"

namespace mw {

class WriterNumbering {
public:
    // How far below the first number of a writer's first message, when that holds no HEARTBEAT, numbers
    // still fit: samples of its history or sent just before, and announced by its later HEARTBEATs.
    static constexpr std::uint64_t kLeeway = 4096;
    static constexpr std::size_t kMaxGone = 65536;
    static constexpr std::size_t kMaxUndiscovered = 65536;

    // A writer discovery announced: readers of this participant may match it from now on (Fast DDS tells
    // of a writer before it pairs readers with it).
    void Discovered(const Guid& writer);
    // A writer discovery removed: no reader of this participant matches it any more.
    void Removed(const Guid& writer);

    // The received `message` with the numbers of remote writers as Fast DDS is to read them, or nullopt
    // when it changes none.
    std::optional<std::vector<std::uint8_t>> Inbound(std::span<const std::uint8_t> message);
    // A message this participant sends, with the numbers of remote writers that its ACKNACKs and
    // NACK_FRAGs name as those writers know them, or nullopt when it changes none.
    std::optional<std::vector<std::uint8_t>> Outbound(std::span<const std::uint8_t> message) const;
    // The number a writer gave a sample that Fast DDS numbers `sn`.
    std::int64_t ToWire(const Guid& writer, std::int64_t sn) const;

    std::size_t WritersKept() const;

private:
    static constexpr std::uint64_t kUnset = ~std::uint64_t{0};

    struct Writer {
        std::uint64_t offset;                              // kUnset until its first message
        std::optional<std::list<Guid>::iterator> unknown;  // while discovery has not announced it
    };

    // The writer's offset, or nullopt when none is kept or fixed yet.
    std::optional<std::uint64_t> OffsetOf(const Guid& writer) const;
    // The writer's offset, fixed by `message` when it is the first of the writer's.
    std::uint64_t Fix(const Guid& writer, std::span<const std::uint8_t> message);

    mutable std::shared_mutex mutex_;
    std::unordered_map<Guid, Writer, GuidHash> writers_;
    std::list<Guid> unknown_;  // writers discovery has not announced, first seen first
    std::unordered_map<Guid, std::uint64_t, GuidHash> gone_;
    std::deque<Guid> goneOrder_;  // oldest first
};

}  // namespace mw
