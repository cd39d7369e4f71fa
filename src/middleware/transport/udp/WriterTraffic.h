#pragma once

// What a receive channel remembers of the writers whose datagrams passed it, to judge the next one:
// whether heartbeats came lately (a reliable writer's traffic), from how many writers, and how far each
// writer's samples have come (so that a retransmission is told from new samples). Bounded: the latest
// few writers heard, and the sequence numbers of kMaxWriters writers.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "middleware/transport/udp/MessageTraffic.h"
#include "middleware/transport/udp/WriterSample.h"

namespace mw {

class WriterTraffic {
public:
    static constexpr std::size_t kMaxWriters = 4096;

    // Heartbeats of `writers` writers among the latest `heartbeatsWithin` datagrams make many writers.
    WriterTraffic(std::size_t writers, std::size_t heartbeatsWithin);

    // Whether the samples and gaps `traffic` brings repair what passed: all of writers that have
    // already sent later ones (for a DATA_FRAG, a later sample), and nothing else besides heartbeats.
    bool Repairs(const MessageTraffic& traffic) const;
    // Counts one more datagram, with its traffic.
    void Note(const MessageTraffic& traffic);

    // A heartbeat came among the latest `heartbeatsWithin` datagrams.
    bool Reliable() const { return sinceHeartbeat_ < heartbeatsWithin_; }
    // Heartbeats of `writers` writers came among them.
    bool ManyWriters() const;

private:
    struct Heard {
        WriterGuid writer;
        std::size_t at;  // the datagram that carried its latest heartbeat, counted from the first
    };

    const std::size_t writers_;
    const std::size_t heartbeatsWithin_;
    std::size_t datagrams_ = 0;
    std::size_t sinceHeartbeat_ = SIZE_MAX;  // datagrams since the last that carried a heartbeat
    std::vector<Heard> heard_;               // the latest writers heard, at most writers_
    std::unordered_map<WriterGuid, std::uint64_t, GuidHash> highest_;  // each writer's highest sequence number
};

}  // namespace mw
