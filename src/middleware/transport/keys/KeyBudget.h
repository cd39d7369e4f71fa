#pragma once

// The memory a participant gives to the keys of remote instances (keys waiting for their not-alive
// samples, and each reader's keys of live instances), in bytes. Past the bound a key is not kept: its
// sample still arrives, with the key hash where that is the key itself, else without key members.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mw {

class KeyBudget {
public:
    // Per participant: room for about a million keys of a few dozen bytes.
    static constexpr std::size_t kDefaultBytes = std::size_t{64} << 20;

    explicit KeyBudget(std::size_t bytes = kDefaultBytes) : limit_(bytes) {}

    // What a kept key costs: its bytes and the bookkeeping around it.
    static std::size_t CostOf(const std::vector<std::uint8_t>& key) { return key.size() + kEntryOverhead; }

    // Takes `bytes` from the budget; false, logged the first time, when they do not fit.
    bool Charge(std::size_t bytes);
    void Refund(std::size_t bytes) noexcept { used_.fetch_sub(bytes, std::memory_order_relaxed); }
    std::size_t Used() const noexcept { return used_.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t kEntryOverhead = 96;

    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
    std::atomic<bool> warned_{false};
};

}  // namespace mw
