/*
 * Add keeps one buffer per claim (writer, sequence, sample size, fragment size), zero-filled to
 * the sample size, with a flag per fragment and a count of those still missing. order_ lists the
 * claims oldest first, so the oldest is evicted when a new claim would pass the bound. A claim is
 * handed on and erased as soon as its missing count reaches zero.
 */
#include "middleware/transport/keys/KeyFragments.h"

#include <algorithm>

namespace mw {

std::optional<KeyFragments::Whole> KeyFragments::Add(const Guid& writer, std::int64_t sequence, std::uint32_t sampleSize,
                                                     std::uint32_t firstFragment, std::uint16_t fragmentSize,
                                                     std::span<const std::uint8_t> fragments,
                                                     std::span<const std::uint8_t> inlineQos)
{
    if (!Takes(sampleSize) || fragmentSize == 0 || firstFragment == 0) return std::nullopt;
    // The fragment count is rounded up: a 10-byte key in 4-byte fragments makes 3, the last of 2
    // bytes.
    const std::size_t count = (sampleSize + fragmentSize - 1) / fragmentSize;
    std::lock_guard lock(mutex_);
    const Id id{writer, sequence, sampleSize, fragmentSize};
    auto it = inProgress_.find(id);
    if (it == inProgress_.end()) {
        while (order_.size() >= kMaxInProgress) {
            inProgress_.erase(order_.front());
            order_.pop_front();
        }
        InProgress fresh;
        fresh.whole.serializedKey.assign(sampleSize, 0);
        fresh.whole.fragmentSize = fragmentSize;
        fresh.received.assign(count, false);
        fresh.missing = count;
        it = inProgress_.emplace(id, std::move(fresh)).first;
        order_.push_back(id);
    }
    auto& entry = it->second;
    // at steps through the given bytes one whole fragment at a time, and indices past count are
    // ignored.
    for (std::size_t index = firstFragment - 1, at = 0; index < count && at < fragments.size(); ++index, at += fragmentSize) {
        const std::size_t offset = index * fragmentSize;
        const std::size_t length = std::min<std::size_t>({fragmentSize, sampleSize - offset, fragments.size() - at});
        if (length < std::min<std::size_t>(fragmentSize, sampleSize - offset)) break;  // a truncated fragment
        // A fragment already received is skipped, so a resent one neither overwrites it nor lowers
        // missing a second time.
        if (entry.received[index]) continue;
        std::copy_n(fragments.begin() + static_cast<std::ptrdiff_t>(at), length,
                    entry.whole.serializedKey.begin() + static_cast<std::ptrdiff_t>(offset));
        entry.received[index] = true;
        --entry.missing;
        if (index == 0) entry.whole.inlineQos.assign(inlineQos.begin(), inlineQos.end());
    }
    if (entry.missing > 0) return std::nullopt;
    Whole whole = std::move(entry.whole);
    inProgress_.erase(it);
    // This search is bounded by kMaxInProgress entries.
    order_.erase(std::find(order_.begin(), order_.end(), id));
    return whole;
}

}  // namespace mw
