/*
 * A deque of shared sample pointers guarded by one mutex that every operation takes, so pushes and
 * pops from several threads keep first-in, first-out order.
 */
#include "core/engine/SampleQueue.h"

#include "dissection/SampleRecords.h"

void SampleQueue::Push(std::shared_ptr<DissectedSample> sample) {
    std::lock_guard lock(mutex);
    samples.push_back(std::move(sample));
}

std::shared_ptr<DissectedSample> SampleQueue::Pop() {
    std::lock_guard lock(mutex);
    if (samples.empty()) {
        return nullptr;
    }
    std::shared_ptr<DissectedSample> front = std::move(samples.front());
    samples.pop_front();
    return front;
}

std::size_t SampleQueue::Size() const {
    std::lock_guard lock(mutex);
    return samples.size();
}

void SampleQueue::Clear() {
    // The swap keeps the locked section to a constant-time exchange. A Push made while the old
    // samples are destroyed lands in the emptied queue.
    std::deque<std::shared_ptr<DissectedSample>> released;
    {
        std::lock_guard lock(mutex);
        released.swap(samples);
    }
    // The samples are destroyed outside the mutex.
}
