#include "middleware/transport/udp/PaddedSamples.h"

#include <cstring>
#include <functional>

namespace mw {

std::size_t PaddedSamples::KeyHash::operator()(const Key& k) const noexcept
{
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, k.writer.data(), 8);
    std::memcpy(&b, k.writer.data() + 8, 8);
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull) ^ (k.sn * 0xC2B2AE3D27D4EB4Full));
}

void PaddedSamples::Add(const Guid& writer, std::uint64_t sn, std::uint32_t trueSize, std::uint32_t toldSize)
{
    std::lock_guard lock(mutex_);
    const Key key{writer, sn};
    if (!samples_.emplace(key, Sizes{trueSize, toldSize}).second) return;
    order_.push_back(key);
    if (order_.size() > kMaxSamples) {
        samples_.erase(order_.front());
        order_.pop_front();
    }
    any_.store(true, std::memory_order_release);
}

std::optional<std::uint32_t> PaddedSamples::TrueSize(const Guid& writer, std::uint64_t sn, std::size_t deliveredSize) const
{
    if (!any_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto found = samples_.find(Key{writer, sn});
    if (found == samples_.end() || found->second.toldSize != deliveredSize) return std::nullopt;
    return found->second.trueSize;
}

std::size_t PaddedSamples::Size() const
{
    std::lock_guard lock(mutex_);
    return samples_.size();
}

}  // namespace mw
