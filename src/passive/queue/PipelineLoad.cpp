#include "passive/queue/PipelineLoad.h"

void PipelineLoad::Done() noexcept {
    pending.fetch_sub(1, std::memory_order_relaxed);
    // Taking the lock orders this notification after a waiter's test of the count.
    { std::lock_guard<std::mutex> guard(lock); }
    lowered.notify_all();
}

bool PipelineLoad::WaitBelow(std::int64_t highWater, const std::function<bool()>& keepWaiting,
                             std::chrono::milliseconds poll) {
    std::unique_lock<std::mutex> guard(lock);
    while (Pending() > highWater) {
        if (!keepWaiting()) return false;
        lowered.wait_for(guard, poll);
    }
    return true;
}
