#pragma once

// The records that the queues of one engine hold or are working on. Every queue that shares a
// load counts a record from its Enqueue to the end of the consumer run posted for it, so the
// count falls to zero only when the whole pipeline is idle, and a producer can hold back while
// it is above a high-water mark instead of letting memory grow without bound.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class PipelineLoad {
public:
    void Add() noexcept { pending.fetch_add(1, std::memory_order_relaxed); }
    void Done() noexcept;
    std::int64_t Pending() const noexcept { return pending.load(std::memory_order_relaxed); }

    // Waits while more than `highWater` records are pending. Gives up (false) as soon as
    // `keepWaiting` answers false; it is asked at least every `poll`.
    bool WaitBelow(std::int64_t highWater, const std::function<bool()>& keepWaiting,
                   std::chrono::milliseconds poll = std::chrono::milliseconds(1));

private:
    std::atomic<std::int64_t> pending{0};
    std::mutex lock;
    std::condition_variable lowered;
};
