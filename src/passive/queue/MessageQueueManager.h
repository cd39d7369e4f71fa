#pragma once

// The queue between two stages of the passive pipeline: producers append records and return; runs
// of the next stage's consumer are posted to a thread pool (one per record, or a limited number that
// drain the queue), and each call of the consumer takes one record from the front. Nothing waits on
// a queue.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/function.hpp>

#include "core/log/EngineLog.h"
#include "core/sync/AdaptiveMutex.h"
#include "passive/queue/PipelineLoad.h"

class RTPSMessage;
class RTPSDataSubMessage;
class RTPSUserDataMessage;
struct PendingDelivery;

// The name that begins every log record of a queue of T.
template <typename T>
struct QueueLogName;
template <>
struct QueueLogName<RTPSMessage> {
    static constexpr const char* value = "MessageQueueManager<class RTPSMessage>";
};
template <>
struct QueueLogName<RTPSDataSubMessage> {
    static constexpr const char* value = "MessageQueueManager<class RTPSDataSubMessage>";
};
template <>
struct QueueLogName<RTPSUserDataMessage> {
    static constexpr const char* value = "MessageQueueManager<class RTPSUserDataMessage>";
};
template <>
struct QueueLogName<PendingDelivery> {
    static constexpr const char* value = "MessageQueueManager<struct PendingDelivery>";
};

template <typename T>
class MessageQueueManager {
public:
    using Consumer = boost::function<void()>;

    // `load` is shared by every queue of one engine (a queue without one counts alone). A record
    // counts from Enqueue until the consumer run that took it has returned.
    // maxRuns 0: one consumer run is posted per record (per batch of records handed over
    // together, calling the consumer for each). Otherwise at most maxRuns runs are under way
    // at once, each calling the consumer while records are left that no run has taken (a few calls
    // at a time, then behind what was posted to the pool meanwhile); a further run starts only once
    // a backlog of kWakeBatch records per run under way has built up, so that a producer feeding a
    // pool does not wake a thread per record.
    MessageQueueManager(std::shared_ptr<boost::asio::thread_pool> threadPool, Consumer consumerRun,
                        std::shared_ptr<PipelineLoad> pipelineLoad = std::make_shared<PipelineLoad>(),
                        std::size_t maxRuns = 0)
        : pool(std::move(threadPool)),
          consumer(std::move(consumerRun)),
          load(std::move(pipelineLoad)),
          runLimit(maxRuns) {
        VT_LOG(Velorin::debug, std::string(QueueLogName<T>::value) + "::MessageQueueManager");
    }

    ~MessageQueueManager() {
        VT_LOG(Velorin::debug, std::string(QueueLogName<T>::value) + "::~MessageQueueManager");
        pool.reset();
        stop.store(true);
        std::lock_guard guard(shared->lock);
        // Records no run has taken stop counting here; in the other mode their discarded runs do.
        if (runLimit > 0 && shared->items.size() > shared->taken) {
            for (std::size_t i = shared->taken; i < shared->items.size(); ++i) load->Done();
        }
        shared->items.clear();
    }

    MessageQueueManager(const MessageQueueManager&) = delete;
    MessageQueueManager& operator=(const MessageQueueManager&) = delete;

    void Enqueue(std::shared_ptr<T> record) { Append(std::move(record), 1); }

    // Like Enqueue, but on a queue of limited runs no run is started for fewer than kWakeBatch
    // untaken records: a producer that hands over a stream of records calls Wake when it pauses,
    // so that the consumers are woken once per batch. Records short of a batch wait for that Wake.
    void EnqueueQuietly(std::shared_ptr<T> record) { Append(std::move(record), kWakeBatch); }

    // EnqueueQuietly for each of `records`, in their order, under one lock; a limited queue applies
    // its run-start rule once for them all, a queue of a run per record posts one run for them.
    // Leaves `records` empty, its capacity kept for reuse.
    void EnqueueQuietly(std::vector<std::shared_ptr<T>>& records) {
        VT_LOG(Velorin::trace, std::string(QueueLogName<T>::value) + "::Enqueue");
        // Emptied whatever happens, so that a caller never hands the same records over twice.
        struct Emptied {
            std::vector<std::shared_ptr<T>>& records;
            ~Emptied() { records.clear(); }
        } emptied{records};
        const std::size_t count = records.size();
        if (count == 0 || stop.load()) return;
        for (std::size_t i = 0; i < count; ++i) load->Add();
        bool startRun = false;
        {
            std::lock_guard guard(shared->lock);
            for (auto& record : records) shared->items.push_back(std::move(record));
            startRun = runLimit > 0 && ClaimRun(kWakeBatch);
        }
        if (runLimit == 0) {
            // One run for the batch, calling the consumer once per record: on a single thread the
            // records keep their place among what other queues were handed before and after them.
            boost::asio::post(*pool, [run = consumer, count, token = std::make_shared<RunToken>(load, count)] {
                for (std::size_t i = 0; i < count && !token->load->Stopped(); ++i) run();
            });
        } else if (startRun) {
            PostRun();
        }
    }

    // Starts a run for records that no run has taken, when none is under way.
    void Wake() {
        if (runLimit == 0) return;
        {
            std::lock_guard guard(shared->lock);
            if (shared->runs > 0 || shared->taken >= shared->items.size()) return;
            ++shared->runs;
        }
        PostRun();
    }

    // Waking a pool thread costs a system call and, on a busy machine, a wait for a core: with 32 a
    // recording's router spent a tenth of its time waking workers, and 64 was 5-10% faster.
    static constexpr std::size_t kWakeBatch = 64;
    // Consumer calls a run of a limited queue makes in one turn on a worker. Requeueing a run costs
    // a lock of the pool's queue, nothing beside the calls of a turn.
    static constexpr std::size_t kCallsPerTurn = 8;

    // The oldest record, or empty when none is queued. Never waits.
    std::shared_ptr<T> Pop() {
        std::uint64_t number = 0;
        std::vector<std::shared_ptr<T>> none;
        return Pop(number, none, 0);
    }

    // Pop, then up to `most` further records that no run has taken, appended to `rest` in order:
    // the first is numbered `number`, the others follow it. A run that takes its records in bulk
    // locks the queue once for them. Each further record stays counted in the load until the
    // caller calls Load()->Done() for it; no run is posted for it. A queue with a run per record
    // gives one record at a time: each record's run counts it.
    std::shared_ptr<T> Pop(std::uint64_t& number, std::vector<std::shared_ptr<T>>& rest, std::size_t most) {
        VT_LOG(Velorin::trace, std::string(QueueLogName<T>::value) + "::Pop");
        if (runLimit == 0) most = 0;
        std::lock_guard guard(shared->lock);
        if (shared->items.empty()) return {};
        std::shared_ptr<T> front = std::move(shared->items.front());
        shared->items.pop_front();
        if (shared->taken > 0) --shared->taken;
        const std::size_t further = std::min(most, shared->items.size() - shared->taken);
        for (std::size_t i = 0; i < further; ++i) {
            rest.push_back(std::move(shared->items.front()));
            shared->items.pop_front();
        }
        number = shared->popped;
        shared->popped += 1 + further;
        return front;
    }

    std::size_t Count() {
        std::lock_guard guard(shared->lock);
        return shared->items.size();
    }

    const std::shared_ptr<PipelineLoad>& Load() const { return load; }

private:
    // `batch`: how many records, beyond kWakeBatch for each run under way, must wait untaken before
    // a limited queue starts another run.
    void Append(std::shared_ptr<T> record, std::size_t batch) {
        VT_LOG(Velorin::trace, std::string(QueueLogName<T>::value) + "::Enqueue");
        if (stop.load()) return;
        load->Add();
        if (runLimit == 0) {
            {
                std::lock_guard guard(shared->lock);
                shared->items.push_back(std::move(record));
            }
            // The run holds the load, not the queue, so it may outlive the queue. The record stops
            // counting when the run has returned or, on a stopped pool, when the run is discarded.
            boost::asio::post(*pool, [run = consumer, token = std::make_shared<RunToken>(load)] {
                if (!token->load->Stopped()) run();
            });
            return;
        }
        {
            std::lock_guard guard(shared->lock);
            shared->items.push_back(std::move(record));
            if (!ClaimRun(batch)) return;
        }
        PostRun();
    }

    // Under the lock, on a limited queue: whether another run starts for the records no run has
    // taken (counted as under way if so).
    bool ClaimRun(std::size_t batch) {
        const std::size_t untaken = shared->items.size() - shared->taken;
        if (shared->runs >= runLimit || untaken < shared->runs * kWakeBatch + batch) return false;
        ++shared->runs;
        return true;
    }

    void PostRun() { boost::asio::post(*pool, LimitedRun{consumer, shared, load, pool->get_executor()}); }

    struct RunToken {
        explicit RunToken(std::shared_ptr<PipelineLoad> counted, std::size_t records = 1)
            : load(std::move(counted)), count(records) {}
        ~RunToken() {
            for (std::size_t i = 0; i < count; ++i) load->Done();
        }
        RunToken(const RunToken&) = delete;
        RunToken& operator=(const RunToken&) = delete;
        std::shared_ptr<PipelineLoad> load;
        std::size_t count;
    };

    // The records, with what the runs of a limited queue share; runs hold it, not the queue.
    struct Shared {
        // A run takes the next record no run has taken yet (its consumer pops it), or ends.
        bool Take() {
            std::lock_guard guard(lock);
            if (taken < items.size()) {
                ++taken;
                return true;
            }
            --runs;
            return false;
        }

        AdaptiveMutex lock;
        std::deque<std::shared_ptr<T>> items;
        std::size_t taken = 0;  // taken by a run and not yet popped
        std::size_t runs = 0;   // posted or running
        std::uint64_t popped = 0;
    };

    // A run of a limited queue. It calls the consumer at most kCallsPerTurn times, then goes to the
    // back of the pool's queue, so that the runs of other queues posted meanwhile get a worker
    // however long this queue's backlog stays.
    struct LimitedRun {
        void operator()() {
            for (std::size_t calls = 0; calls < kCallsPerTurn || load->Stopped(); ++calls) {
                // A stopped load's records are taken without a consumer call, so that the run ends
                // within the record in hand however long the queue.
                if (!state->Take()) return;
                if (!load->Stopped()) consumer();
                load->Done();
            }
            // Safe: this runs on the pool, so the executor's pool is alive. Deferred from one of its
            // threads, the run joins the pool's queue once this call returns, waking no other thread.
            auto onPool = executor;
            boost::asio::defer(onPool, std::move(*this));
        }

        Consumer consumer;
        std::shared_ptr<Shared> state;
        std::shared_ptr<PipelineLoad> load;
        boost::asio::thread_pool::executor_type executor;
    };

    std::shared_ptr<boost::asio::thread_pool> pool;
    std::atomic<bool> stop{false};
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    Consumer consumer;
    std::shared_ptr<PipelineLoad> load;
    const std::size_t runLimit;
};
