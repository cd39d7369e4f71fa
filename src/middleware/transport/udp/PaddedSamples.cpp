/*
 * Keeps, under one mutex, the true size and the told size of each padded sample by writer and
 * sequence number, and forgets the oldest insertion first. An atomic flag lets lookups skip the
 * lock until anything has been added.
 */
#include "middleware/transport/udp/PaddedSamples.h"

namespace mw {

void PaddedSamples::Add(const Guid& writer, std::uint64_t sn, std::uint32_t trueSize, std::uint32_t toldSize)
{
    std::lock_guard lock(mutex_);
    const Key key{writer, sn};
    // A sample already kept keeps its first sizes and its place in the order.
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
