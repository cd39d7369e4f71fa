#include "passive/queue/PipelineLoad.h"

void PipelineLoad::Done(std::int64_t records) noexcept {
    const std::int64_t now = pending.fetch_sub(records) - records;
    // A waiter counts itself and raises wakeAt before it tests the count, so either it sees this
    // decrement or this sees it waiting; the lock orders the notification after its test.
    if (waiters.load() == 0 || now > wakeAt.load()) return;
    { std::lock_guard<std::mutex> guard(lock); }
    lowered.notify_all();
}

bool PipelineLoad::WaitBelow(std::int64_t highWater, const std::function<bool()>& keepWaiting,
                             std::chrono::milliseconds poll) {
    if (Pending() <= highWater) return true;
    // Producers wait one at a time: woken all together at the mark, many producers would each add
    // a burst at once and wait again, every one of them woken for every fall of the count.
    const std::lock_guard<std::mutex> oneAtATime(turn);
    if (Pending() <= highWater) return true;
    const std::int64_t target = highWater / 2;
    waiters.fetch_add(1);
    for (std::int64_t current = wakeAt.load(); current < target && !wakeAt.compare_exchange_weak(current, target);) {
    }
    // Safe: `turn` and `lock` are taken only by producers waiting here and, briefly, by Done; the
    // workers that lower the count hold neither while they work.
    std::unique_lock<std::mutex> guard(lock);
    bool below = true;
    while (Pending() > target) {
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
