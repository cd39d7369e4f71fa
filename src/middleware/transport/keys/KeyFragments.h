#pragma once

// Reassembly of key-only data sent in fragments (DATA_FRAG with the key flag: a key longer than a
// message), so that the whole serialized key can be read as a key-only DATA is. Fast DDS would take
// the reassembled key for data; the transport hands it only the DATA made of the whole. Bounded: keys
// of up to kMaxKeyBytes, kMaxInProgress at once (the oldest is dropped for a new one; its writer sends
// it again when the reader asks for what it misses). A fragment that claims another sample size or
// fragment size than those in progress for its sample starts a claim of its own and spoils none: the
// first claim to complete is the one handed on, as for a repeated sequence number.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "middleware/sample/SampleInfo.h"

namespace mw {

class KeyFragments {
public:
    static constexpr std::size_t kMaxKeyBytes = std::size_t{1} << 20;
    static constexpr std::size_t kMaxInProgress = 64;

    struct Whole {
        std::vector<std::uint8_t> inlineQos;  // the first fragment's parameters, sentinel included
        std::vector<std::uint8_t> serializedKey;
        std::uint16_t fragmentSize = 0;
    };

    // Whether a key of this size is reassembled here (else its fragments go on as received).
    static bool Takes(std::size_t sampleSize) { return sampleSize > 0 && sampleSize <= kMaxKeyBytes; }

    // Adds fragments firstFragment.. (1-based) of fragmentSize bytes each; the whole key once every
    // fragment has come, else nullopt. Fragments that do not fit the sample's announced size are ignored.
    std::optional<Whole> Add(const Guid& writer, std::int64_t sequence, std::uint32_t sampleSize, std::uint32_t firstFragment,
                             std::uint16_t fragmentSize, std::span<const std::uint8_t> fragments,
                             std::span<const std::uint8_t> inlineQos);

    // True the first time only: a key too large to reassemble goes on without being read.
    bool FirstOversized() noexcept { return !oversizedSeen_.exchange(true); }

private:
    // Writer, sequence number, sample size and fragment size.
    using Id = std::tuple<Guid, std::int64_t, std::uint32_t, std::uint16_t>;
    struct InProgress {
        Whole whole;
        std::vector<bool> received;
        std::size_t missing = 0;
    };

    std::mutex mutex_;
    std::map<Id, InProgress> inProgress_;
    std::deque<Id> order_;
    std::atomic<bool> oversizedSeen_{false};
};

}  // namespace mw
