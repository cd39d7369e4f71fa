#include "middleware/transport/udp/FragmentGeometry.h"

namespace mw {

FragmentGeometry::FragmentGeometry(std::shared_ptr<PaddedSamples> padded) : padded_(std::move(padded)) {}

std::optional<std::uint32_t> FragmentGeometry::SizeToTell(std::uint32_t fragmentSize, std::uint32_t sampleSize)
{
    if (fragmentSize < 4 || sampleSize == 0) return std::nullopt;
    const std::uint64_t fragments = (std::uint64_t{sampleSize} + fragmentSize - 1) / fragmentSize;
    // The index of fragment i lies at i * fragmentSize rounded up to 4. Inside every fragment but the last
    // for fragments of 4 (no rounding), 6 (rounded by 2 at most) and 7 or more bytes; fragments of 5 put
    // the second one's index 3 bytes in, past its end.
    if (fragmentSize == 5 && fragments >= 3) return std::nullopt;
    const std::uint64_t lastIndexEnd = (((fragments - 1) * fragmentSize + 3) & ~std::uint64_t{3}) + 4;
    if (lastIndexEnd <= sampleSize) return sampleSize;
    if (lastIndexEnd > fragments * fragmentSize) return std::nullopt;
    return static_cast<std::uint32_t>(lastIndexEnd);
}

bool FragmentGeometry::Agrees(const Guid& writer, std::uint64_t sn, std::uint32_t fragmentSize, std::uint32_t sampleSize)
{
    std::lock_guard lock(mutex_);
    const Key key{writer, sn};
    if (auto found = samples_.find(key); found != samples_.end()) {
        recent_.splice(recent_.begin(), recent_, found->second.seen);
        return found->second.fragmentSize == fragmentSize && found->second.sampleSize == sampleSize;
    }
    if (samples_.size() >= kMaxSamples) {
        samples_.erase(recent_.back());
        recent_.pop_back();
    }
    recent_.push_front(key);
    samples_.emplace(key, Geometry{fragmentSize, sampleSize, recent_.begin()});
    return true;
}

std::size_t FragmentGeometry::SamplesKept() const
{
    std::lock_guard lock(mutex_);
    return samples_.size();
}

}  // namespace mw
