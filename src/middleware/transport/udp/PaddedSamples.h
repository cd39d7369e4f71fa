#pragma once

// Fragmented samples handed to Fast DDS as a few bytes longer than they are (FragmentGeometry.h): the
// size each truly has, by writer and sequence number, so that the readers that take them give back the
// bytes sent and no more. Bounded: past kMaxSamples the oldest is forgotten first.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "middleware/sample/SampleInfo.h"
#include "middleware/transport/udp/WriterSample.h"

namespace mw {

class PaddedSamples {
public:
    static constexpr std::size_t kMaxSamples = 4096;

    void Add(const Guid& writer, std::uint64_t sn, std::uint32_t trueSize, std::uint32_t toldSize);
    // The size of the writer's sample `sn` as sent, when it was handed to Fast DDS as `deliveredSize`
    // bytes; nullopt for any other sample.
    std::optional<std::uint32_t> TrueSize(const Guid& writer, std::uint64_t sn, std::size_t deliveredSize) const;
    std::size_t Size() const;

private:
    using Key = WriterSample;
    struct Sizes {
        std::uint32_t trueSize;
        std::uint32_t toldSize;
    };

    mutable std::mutex mutex_;
    std::atomic<bool> any_{false};  // read without the lock on every sample taken
    std::unordered_map<Key, Sizes, WriterSampleHash> samples_;
    std::deque<Key> order_;  // oldest first
};

}  // namespace mw
