#pragma once

// The geometry of fragmented samples (fragment size and sample size) as Fast DDS 2.9.1 is handed it.
//
// Fast DDS 2.9.1 keeps the list of a sample's missing fragments inside the sample's own buffer: a 4-byte
// index of the next missing fragment at each fragment's offset rounded up to 4 (CacheChange_t's
// setFragmentSize writes one for every fragment as the first fragment comes, received_fragments walks and
// rewrites them). Where an index does not lie inside its own fragment it lies past the sample's buffer
// (a last fragment shorter than the index after the rounding: any sample 1 to 3 bytes past a multiple of a
// fragment size that is a multiple of 4) or in the next fragment, whose bytes then overwrite it (fragments
// of 5 bytes). A sample whose every index fits once its size is a few bytes larger is handed on as that
// much larger, its last fragment padded with zeros, and the size it truly has kept for the readers that
// take it (PaddedSamples); one whose indexes fit at no size is refused.
//
// Fast DDS 2.9.1 also takes a sample's geometry from the first of its fragments that comes, and reads every
// later fragment by it: it copies a last fragment, by that geometry, for as many bytes as are left to the
// end of that sample, however few the submessage holds (CacheChange_t::add_fragments). So the first
// geometry of each sample is kept, by writer and sequence number, and a fragment of another is refused.
// Bounded: past kMaxSamples the sample least recently seen is forgotten.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "middleware/sample/SampleInfo.h"
#include "middleware/transport/udp/WriterSample.h"
#include "middleware/transport/udp/PaddedSamples.h"

namespace mw {

class FragmentGeometry {
public:
    static constexpr std::size_t kMaxSamples = 16384;

    explicit FragmentGeometry(std::shared_ptr<PaddedSamples> padded = std::make_shared<PaddedSamples>());

    // The sample size to hand Fast DDS for a sample of `sampleSize` bytes in fragments of `fragmentSize`
    // (at least 4) so that every index it keeps lies inside its own fragment: `sampleSize`, a larger one
    // that makes no more fragments, or nullopt when there is none.
    static std::optional<std::uint32_t> SizeToTell(std::uint32_t fragmentSize, std::uint32_t sampleSize);

    // Whether a fragment of the writer's sample `sn` of this geometry agrees with the first fragment of
    // that sample (this one, when it is the first).
    bool Agrees(const Guid& writer, std::uint64_t sn, std::uint32_t fragmentSize, std::uint32_t sampleSize);

    PaddedSamples& Padded() { return *padded_; }
    std::size_t SamplesKept() const;

private:
    using Key = WriterSample;
    struct Geometry {
        std::uint32_t fragmentSize;
        std::uint32_t sampleSize;
        std::list<Key>::iterator seen;
    };

    std::shared_ptr<PaddedSamples> padded_;
    mutable std::mutex mutex_;
    std::unordered_map<Key, Geometry, WriterSampleHash> samples_;
    std::list<Key> recent_;  // most recently seen first
};

}  // namespace mw
