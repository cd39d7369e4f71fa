#pragma once

// How far one message may move a remote writer's sequence numbers on. Fast DDS 2.9.1 steps one
// sequence number at a time over every number a HEARTBEAT's firstSN or a GAP's range moves a reliable
// reader's proxy of that writer past, on the receive thread and under the reader's lock (with a system
// call at each step in Debian's build): one well-formed HEARTBEAT naming a matched writer with a
// firstSN of 2^40 holds that thread for days. Here a HEARTBEAT's firstSN may move each writer on by at
// most kMostPerMessage in all the HEARTBEATs of one message (beyond that it is cut down, so the reader
// keeps asking for what lies between and its writer answers with GAPs), and a GAP may cover at most
// what is left of that much (beyond that it is cut, or made padding). A writer that joins at a high
// sequence number is caught up over a few of its heartbeats, as Fast DDS would over the same steps.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "middleware/transport/udp/SenderDrops.h"

namespace mw {

class SequenceJumps {
public:
    static constexpr std::uint64_t kMostPerMessage = std::uint64_t{1} << 16;
    // Writers whose low mark is kept; past that, one is forgotten (it then starts again from 0, which
    // only slows how fast its heartbeats move a reader on).
    static constexpr std::size_t kMaxWriters = 4096;

    using Note = std::function<void(const SenderDrops::Prefix& sender, const std::string& what)>;

    // `message` as the check kept it: its HEARTBEATs and GAPs bounded, or nullopt when none is cut.
    std::optional<std::vector<std::uint8_t>> Bound(std::span<const std::uint8_t> message, const Note& note);

    std::size_t WritersKept() const;

private:
    struct Writer {
        std::array<std::uint8_t, 16> guid;
        bool operator==(const Writer&) const = default;
    };
    struct WriterHash {
        std::size_t operator()(const Writer& w) const noexcept;
    };

    mutable std::mutex mutex_;
    // Per writer: the sequence number up to which its HEARTBEATs and GAPs have been let move readers.
    std::unordered_map<Writer, std::uint64_t, WriterHash> lowMarks_;
};

}  // namespace mw
