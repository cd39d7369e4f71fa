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
#include <memory>
#include <mutex>

class PipelineLoad {
public:
    void Add(std::int64_t records = 1) noexcept { pending.fetch_add(records); }
    void Done(std::int64_t records = 1) noexcept;
    std::int64_t Pending() const noexcept { return pending.load(); }

    // Once stopped (the engine shuts down), the queues' runs call no consumer: what is queued is
    // dropped unread, and only the records already being handled finish.
    void Stop() noexcept { stopped.store(true); }
    bool Stopped() const noexcept { return stopped.load(); }

    // Returns at once while at most `highWater` records are pending. Above it, waits until at most
    // highWater / 2 are, so that a producer resumes with room for a burst instead of being woken
    // for every record; producers above the mark wait one after the other. Gives up (false) as soon
    // as `keepWaiting` answers false; it is asked at least every `poll` by the producer waiting.
    bool WaitBelow(std::int64_t highWater, const std::function<bool()>& keepWaiting,
                   std::chrono::milliseconds poll = std::chrono::milliseconds(1));

private:
    std::atomic<std::int64_t> pending{0};
    std::atomic<bool> stopped{false};
    // Done takes the lock only while someone waits and the count has reached what they wait for,
    // so that busy workers neither contend for it nor wake a waiter per record.
    std::atomic<int> waiters{0};
    std::atomic<std::int64_t> wakeAt{-1};
    std::mutex lock;
    std::condition_variable lowered;
    std::mutex turn;  // held by the producer waiting for the count to fall
};

// One unit of a load that was added earlier, released once: by Release, or when the hold ends.
class PipelineLoadHold {
public:
    explicit PipelineLoadHold(std::shared_ptr<PipelineLoad> counted) noexcept : load(std::move(counted)) {}
    ~PipelineLoadHold() { Release(); }
    PipelineLoadHold(const PipelineLoadHold&) = delete;
    PipelineLoadHold& operator=(const PipelineLoadHold&) = delete;

    void Release() noexcept {
        if (load) load->Done();
        load.reset();
    }

private:
    std::shared_ptr<PipelineLoad> load;
};
