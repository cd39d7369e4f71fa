#pragma once

// Samples waiting for the caller to take them, oldest first. Unbounded: a push never fails or waits,
// and a pop never waits.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

class DissectedSample;

class SampleQueue {
public:
    SampleQueue() = default;
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    void Push(std::shared_ptr<DissectedSample> sample);
    // The oldest sample, removed from the queue; null when the queue is empty.
    std::shared_ptr<DissectedSample> Pop();
    std::size_t Size() const;
    void Clear();

private:
    mutable std::mutex mutex;
    std::deque<std::shared_ptr<DissectedSample>> samples;
};
