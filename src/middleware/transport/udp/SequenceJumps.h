#pragma once

// How far HEARTBEATs and GAPs may move a remote writer's sequence numbers on in this participant's readers,
// in the numbers Fast DDS is handed (WriterNumbering.h).
//
// Fast DDS 2.9.1 steps one sequence number at a time, on the receive thread and under the reader's lock,
// over every number a HEARTBEAT's firstSN moves a reliable reader's proxy of the writer past
// (StatefulReader::NotifyChanges walks WriterProxy::next_cache_change_to_be_notified up to the new low
// mark, with a system call at each step in Debian's build), and over every number of a GAP's range
// (StatefulReader::processGapMsg), those the reader already has included. A GAP's number ahead of what
// the proxy has, not following on from it, is kept as an entry of a set until the proxy gets there
// (WriterProxy::irrelevant_change_set).
//
// What a reader has got to is learnt from what it tells the writer: the ACKNACKs this participant sends,
// whose base is the reader's first missing number. So a HEARTBEAT or GAP that Fast DDS ignores (an old
// count, a reader or writer it does not match, INFO_DST naming another participant) moves nothing here
// either. Past what its readers acknowledged, a writer's HEARTBEATs and GAPs may name numbers at
// most kMostAhead on: a HEARTBEAT beyond is cut down (its reader then asks for what lies between, and the
// writer answers with GAPs), a GAP's range and bitmap beyond are cut (a GAP with nothing left becomes
// padding). So no message moves a reader further than that, whatever came before it, and a writer's GAPs
// keep at most that many entries in all. What Fast DDS steps over for one writer (the new ground its
// HEARTBEATs take readers onto, every number of its GAPs' ranges) is a budget of that writer's own, refilled at kMostPerSecond: a writer's numbers cost other writers' traffic at most that
// much, and one writer's catch-up never spends another's budget. A conforming writer, whose numbers start
// near where this participant met it, stays far within these bounds.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "middleware/transport/udp/SenderDrops.h"
#include "middleware/transport/udp/WriterSample.h"

namespace mw {

class SequenceJumps {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint64_t kMostAhead = std::uint64_t{1} << 16;
    // How many numbers Fast DDS may step over for one writer per second, and at once: a tenth of the
    // receive thread's time at most in Debian's build, so that what a writer's messages queued one after
    // another cost stays well apart from what the time they take refills, even on a busy machine.
    static constexpr std::uint64_t kMostPerSecond = std::uint64_t{1} << 15;
    static constexpr std::uint64_t kMostAtOnce = std::uint64_t{1} << 15;
    // Writers whose acknowledgements and budgets are kept; past that, one is forgotten (it then counts as
    // having acknowledged nothing until its reader next does).
    static constexpr std::size_t kMaxWriters = 65536;

    using Note = std::function<void(const SenderDrops::Prefix& sender, const std::string& what)>;

    // `message` as the check kept it: its HEARTBEATs and GAPs bounded, or nullopt when none changes.
    // `note` is told of each one cut.
    std::optional<std::vector<std::uint8_t>> Bound(std::span<const std::uint8_t> message, const Note& note,
                                                   Clock::time_point now = Clock::now());

    // Learns from a message this participant sends how far its readers got: the base of each ACKNACK.
    void Sent(std::span<const std::uint8_t> message);

    std::size_t WritersKept() const;

private:
    using Writer = Guid;

    // Numbers refilled with time.
    struct Budget {
        double tokens;
        Clock::time_point refilled;

        std::uint64_t Affordable(Clock::time_point now, std::uint64_t perSecond, std::uint64_t atOnce);
    };
    struct Progress {
        std::uint64_t acked = 0;   // the highest number a reader of this participant acknowledged
        std::uint64_t passed = 0;  // the furthest HEARTBEATs and GAPs were let take the readers
        Budget budget{double(kMostAtOnce), {}};  // numbers Fast DDS may still step over for the writer
    };

    Progress& ProgressOf(const Writer& writer, Clock::time_point now);

    mutable std::mutex mutex_;
    std::unordered_map<Writer, Progress, GuidHash> writers_;
};

}  // namespace mw
