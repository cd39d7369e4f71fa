#pragma once

// How far HEARTBEATs and GAPs may move a remote writer's sequence numbers on in this participant's readers.
//
// Fast DDS 2.9.1 steps one sequence number at a time, on the receive thread and under the reader's lock,
// over every number a HEARTBEAT's firstSN moves a reliable reader's proxy of the writer past
// (StatefulReader::NotifyChanges walks WriterProxy::next_cache_change_to_be_notified up to the new low
// mark, with a system call at each step in Debian's build), and over every number of a GAP's range
// (StatefulReader::processGapMsg). A GAP's number ahead of what the proxy has, not following on from it,
// is kept as an entry of a set until the proxy gets there (WriterProxy::irrelevant_change_set).
//
// What a reader has got to is learnt from what it tells the writer: the ACKNACKs this participant sends,
// whose base is the reader's first missing number. So a HEARTBEAT or GAP that Fast DDS ignores (an old
// count, a reader or writer it does not match, INFO_DST naming another participant) moves nothing here
// either. Past what its readers acknowledged, a writer's HEARTBEATs and GAPs may name numbers at most
// kMostAhead on: a HEARTBEAT beyond is cut down (its reader then asks for what lies between, and the
// writer answers with GAPs), a GAP's range and bitmap beyond are cut (a GAP with nothing left becomes
// padding). So no message moves a reader further than that, whatever came before it, and a writer's GAPs
// keep at most that many entries in all. One message's HEARTBEATs and GAPs move readers on and step over
// at most kMostPerMessage numbers in all; the new ground one writer takes its readers onto is a budget
// refilled at kMostPerSecond; and while the receive thread is behind (datagrams waiting), what all
// messages together step over is a small budget refilled at kMostPerSecondBehind, so that no number of
// datagrams holds up those behind them for more than a message or so. A writer that joins at a high
// sequence number is caught up over rounds of its heartbeats and its reader's acknowledgements, each
// taking the reader up to kMostAhead further.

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
    static constexpr std::uint64_t kMostPerMessage = std::uint64_t{1} << 16;
    // The new ground one GAP may take readers onto.
    static constexpr std::uint64_t kMostNewByGap = std::uint64_t{1} << 12;
    // How far one writer's readers may be taken onto new ground per second, and at once.
    static constexpr std::uint64_t kMostPerSecond = std::uint64_t{1} << 22;
    static constexpr std::uint64_t kMostAtOnce = std::uint64_t{1} << 21;
    // While the receive thread is behind, how many numbers all messages together may step over per
    // second, and at once.
    static constexpr std::uint64_t kMostPerSecondBehind = std::uint64_t{1} << 16;
    static constexpr std::uint64_t kMostAtOnceBehind = std::uint64_t{1} << 14;
    // Writers whose acknowledgements are kept; past that, one is forgotten (it then counts as having
    // acknowledged nothing until its reader next does).
    static constexpr std::size_t kMaxWriters = 4096;

    using Note = std::function<void(const SenderDrops::Prefix& sender, const std::string& what)>;

    // `message` as the check kept it: its HEARTBEATs and GAPs bounded, or nullopt when none is cut.
    // `behind`: the receive thread has datagrams waiting (they then step over little).
    std::optional<std::vector<std::uint8_t>> Bound(std::span<const std::uint8_t> message, const Note& note,
                                                   bool behind = false, Clock::time_point now = Clock::now());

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
        Budget budget{double(kMostAtOnce), {}};  // new ground the writer may still take them onto
    };

    mutable std::mutex mutex_;
    std::unordered_map<Writer, Progress, GuidHash> writers_;
    Budget behind_{double(kMostAtOnceBehind), {}};
};

}  // namespace mw
