#pragma once

// What the receive queue reads of an RTPS message to judge it: the writers whose heartbeats it carries,
// and the sequence numbers of the samples and gaps it brings from each writer. Only lengths it can
// trust are read; a malformed message is judged by what comes before the fault.

#include <array>
#include <cstddef>
#include <cstdint>

namespace mw {

// A writer's GUID: its participant's GUID prefix, then its entity id.
using WriterGuid = std::array<std::uint8_t, 16>;

struct MessageTraffic {
    static constexpr std::size_t kMostNamed = 8;

    // What the message brings of one writer: the highest sequence number among its DATA submessages
    // (writerSN) and GAPs (gapStart), and among its DATA_FRAGs; 0 for none.
    struct Samples {
        WriterGuid writer;
        std::uint64_t latest;
        std::uint64_t latestFragment;
    };

    bool heartbeat = false;  // carries a HEARTBEAT or HEARTBEAT_FRAG
    std::array<WriterGuid, kMostNamed> heartbeatWriters{};
    std::size_t heartbeatWriterCount = 0;
    std::array<Samples, kMostNamed> samples{};
    std::size_t samplesCount = 0;
    // Carries a submessage besides those above, INFO_TS, INFO_SRC, INFO_DST and PAD, one too short to
    // name its writer, or those of more writers than are named.
    bool unlisted = false;
};

MessageTraffic TrafficOf(const std::uint8_t* message, std::uint32_t size);

}  // namespace mw
