#include "passive/queue/PipelineLoad.h"

void PipelineLoad::Done() noexcept {
    pending.fetch_sub(1);
    // A waiter counts itself before it tests the count, so either it sees this decrement or this
    // sees it waiting; the lock orders the notification after its test.
    if (waiters.load() == 0) return;
    { std::lock_guard<std::mutex> guard(lock); }
    lowered.notify_all();
}

bool PipelineLoad::WaitBelow(std::int64_t highWater, const std::function<bool()>& keepWaiting,
                             std::chrono::milliseconds poll) {
    waiters.fetch_add(1);
    std::unique_lock<std::mutex> guard(lock);
    bool below = true;
    while (Pending() > highWater) {
        if (!keepWaiting()) {
            below = false;
            break;
        }
        lowered.wait_for(guard, poll);
    }
    guard.unlock();
    waiters.fetch_sub(1);
    return below;
}
