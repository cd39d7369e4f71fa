// The work queue between two pipeline stages: one run per record, order, shutdown, and the load
// count that a producer waits on.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "passive/queue/MessageQueueManager.h"
#include "passive/wire/PacketRecords.h"

namespace {

using Queue = MessageQueueManager<RTPSMessage>;

std::shared_ptr<RTPSMessage> Record(std::uint8_t tag) {
    return std::make_shared<RTPSMessage>(nullptr, nullptr, nullptr, std::make_shared<ByteVector>(1, tag));
}

// A consumer that pops once per run and remembers what it got.
struct Consumed {
    std::mutex lock;
    std::vector<int> tags;  // -1 for a run that found the queue empty
    std::weak_ptr<Queue> queue;
    void Run() {
        const auto q = queue.lock();
        const auto record = q ? q->Pop() : nullptr;
        std::lock_guard<std::mutex> guard(lock);
        tags.push_back(record ? (*record->payload)[0] : -1);
    }
};

TEST(MessageQueueManager, EveryRecordGetsOneRunAndOneThreadKeepsTheOrder) {
    for (const std::size_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        auto pool = std::make_shared<boost::asio::thread_pool>(threads);
        Consumed consumed;
        auto queue = std::make_shared<Queue>(pool, [&consumed] { consumed.Run(); });
        consumed.queue = queue;
        constexpr int kRecords = 200;
        for (int i = 0; i < kRecords; ++i) queue->Enqueue(Record(static_cast<std::uint8_t>(i)));
        pool->join();
        ASSERT_EQ(consumed.tags.size(), std::size_t{kRecords});
        EXPECT_EQ(queue->Count(), 0u);
        EXPECT_EQ(queue->Load()->Pending(), 0);
        std::vector<int> sorted = consumed.tags;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < kRecords; ++i) EXPECT_EQ(sorted[static_cast<std::size_t>(i)], i);
        if (threads == 1) {
            EXPECT_EQ(consumed.tags, sorted);
        }
    }
}

TEST(MessageQueueManager, PopOnAnEmptyQueueReturnsAtOnce) {
    auto pool = std::make_shared<boost::asio::thread_pool>(1);
    Queue queue(pool, [] {});
    EXPECT_EQ(queue.Pop(), nullptr);
    pool->join();
}

TEST(MessageQueueManager, RecordsEnqueuedAfterThePoolStoppedStayUntilTheQueueGoes) {
    auto pool = std::make_shared<boost::asio::thread_pool>(1);
    pool->stop();
    pool->join();
    std::atomic<int> runs{0};
    auto load = std::make_shared<PipelineLoad>();
    auto queue = std::make_unique<Queue>(pool, [&runs] { ++runs; }, load);
    auto record = Record(7);
    std::weak_ptr<RTPSMessage> watched = record;
    queue->Enqueue(std::move(record));
    EXPECT_EQ(queue->Count(), 1u);
    EXPECT_FALSE(watched.expired());
    queue.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(runs.load(), 0);
    pool.reset();
    // The discarded run no longer counts once the pool that held it is gone.
    EXPECT_EQ(load->Pending(), 0);
}

TEST(MessageQueueManager, SharedLoadCountsUntilTheLastRunReturnsAcrossStages) {
    auto pool = std::make_shared<boost::asio::thread_pool>(2);
    auto load = std::make_shared<PipelineLoad>();
    std::atomic<bool> release{false};
    std::atomic<int> downstreamRuns{0};
    auto downstream = std::make_shared<Queue>(pool, [&] { ++downstreamRuns; }, load);
    // Each upstream run waits for the test, then hands its record on.
    std::shared_ptr<Queue> upstream;
    upstream = std::make_shared<Queue>(pool, [&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (auto r = upstream->Pop()) downstream->Enqueue(r);
    }, load);
    for (int i = 0; i < 3; ++i) upstream->Enqueue(Record(1));
    EXPECT_EQ(load->Pending(), 3);
    // Above the mark the producer waits; it gives up when told to.
    int asked = 0;
    EXPECT_FALSE(load->WaitBelow(2, [&] { return ++asked < 3; }));
    EXPECT_EQ(asked, 3);
    release = true;
    EXPECT_TRUE(load->WaitBelow(0, [] { return true; }));
    EXPECT_EQ(downstreamRuns.load(), 3);
    EXPECT_EQ(load->Pending(), 0);
    pool->join();
}

// A queue with a run limit: every record consumed once, never more runs at once than the limit, a
// single run keeping the order, and the load back at zero once all is done; records left when the
// queue goes stop counting with it.
TEST(MessageQueueManager, LimitedRunsConsumeEveryRecordOnceAndNoMoreAtOnceThanTheLimit) {
    for (const std::size_t limit : {1u, 3u}) {
        SCOPED_TRACE(limit);
        auto pool = std::make_shared<boost::asio::thread_pool>(6);
        auto load = std::make_shared<PipelineLoad>();
        auto consumed = std::make_shared<Consumed>();
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        auto queue = std::make_shared<Queue>(
            pool,
            [&, consumed] {
                const int now = ++running;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                consumed->Run();
                --running;
            },
            load, limit);
        consumed->queue = queue;
        constexpr int kRecords = 2000;
        for (int i = 0; i < kRecords; ++i) queue->Enqueue(Record(static_cast<std::uint8_t>(i % 200)));
        EXPECT_TRUE(load->WaitBelow(0, [] { return true; }));
        EXPECT_EQ(load->Pending(), 0);
        std::vector<int> tags;
        {
            std::lock_guard<std::mutex> guard(consumed->lock);
            tags = consumed->tags;
        }
        ASSERT_EQ(tags.size(), static_cast<std::size_t>(kRecords));
        EXPECT_EQ(std::count(tags.begin(), tags.end(), -1), 0);
        EXPECT_LE(most.load(), static_cast<int>(limit));
        if (limit == 1) {
            for (int i = 0; i < kRecords; ++i) ASSERT_EQ(tags[static_cast<std::size_t>(i)], i % 200);
        }
        pool->join();
    }
    // Nothing runs on a stopped pool; destroying the queue releases the count of its records.
    auto stopped = std::make_shared<boost::asio::thread_pool>(1);
    stopped->stop();
    auto load = std::make_shared<PipelineLoad>();
    auto queue = std::make_shared<Queue>(stopped, [] {}, load, 2);
    for (int i = 0; i < 5; ++i) queue->Enqueue(Record(1));
    EXPECT_EQ(load->Pending(), 5);
    queue.reset();
    EXPECT_EQ(load->Pending(), 0);
}

// A limited queue on one pool thread, which runs tasks in the order posted: once a task posted now
// has run, so has every run posted before it. A run that went to the back of the pool's queue may
// have been queued behind that task, so a second task waits out its next turn: with nothing left
// to take, that turn ends it.
struct OneThreadQueue {
    explicit OneThreadQueue(std::size_t maxRuns)
        : queue(std::make_shared<Queue>(pool, [c = consumed] { c->Run(); }, load, maxRuns)) {
        consumed->queue = queue;
    }
    std::vector<int> RanSoFar() {
        for (int turn = 0; turn < 2; ++turn) {
            std::promise<void> done;
            boost::asio::post(*pool, [&done] { done.set_value(); });
            done.get_future().wait();
        }
        std::lock_guard<std::mutex> guard(consumed->lock);
        return consumed->tags;
    }
    auto Parts() { return std::tie(pool, load, consumed, queue); }

    std::shared_ptr<boost::asio::thread_pool> pool = std::make_shared<boost::asio::thread_pool>(1);
    std::shared_ptr<PipelineLoad> load = std::make_shared<PipelineLoad>();
    std::shared_ptr<Consumed> consumed = std::make_shared<Consumed>();
    std::shared_ptr<Queue> queue;
};

// Records handed over quietly start a run only for a full batch or at Wake, so a producer wakes a
// worker per batch; on a queue without a run limit they are posted as they come, in order.
TEST(MessageQueueManager, QuietRecordsStartARunPerBatchOrAtWake) {
    OneThreadQueue one(4);
    const auto& [pool, load, consumed, queue] = one.Parts();
    const auto ranSoFar = [&one] { return one.RanSoFar(); };
    constexpr auto kBatch = static_cast<int>(Queue::kWakeBatch);
    for (int i = 0; i < kBatch - 1; ++i) queue->EnqueueQuietly(Record(static_cast<std::uint8_t>(i)));
    EXPECT_TRUE(ranSoFar().empty());
    EXPECT_EQ(load->Pending(), kBatch - 1);
    queue->EnqueueQuietly(Record(static_cast<std::uint8_t>(kBatch - 1)));
    EXPECT_TRUE(load->WaitBelow(0, [] { return true; }));
    EXPECT_EQ(ranSoFar().size(), static_cast<std::size_t>(kBatch));

    for (int i = 0; i < 5; ++i) queue->EnqueueQuietly(Record(static_cast<std::uint8_t>(100 + i)));
    EXPECT_EQ(ranSoFar().size(), static_cast<std::size_t>(kBatch));
    queue->Wake();
    queue->Wake();  // a second Wake while the run is under way or done starts nothing more
    EXPECT_TRUE(load->WaitBelow(0, [] { return true; }));
    const auto tags = ranSoFar();
    ASSERT_EQ(tags.size(), static_cast<std::size_t>(kBatch + 5));
    for (int i = 0; i < kBatch + 5; ++i) {
        ASSERT_EQ(tags[static_cast<std::size_t>(i)], i < kBatch ? i : 100 + i - kBatch);
    }

    auto unlimited = std::make_shared<Consumed>();
    auto posted = std::make_shared<Queue>(pool, [unlimited] { unlimited->Run(); }, load);
    unlimited->queue = posted;
    for (int i = 0; i < 3; ++i) posted->EnqueueQuietly(Record(static_cast<std::uint8_t>(i)));
    EXPECT_TRUE(load->WaitBelow(0, [] { return true; }));
    std::lock_guard<std::mutex> guard(unlimited->lock);
    EXPECT_EQ(unlimited->tags, (std::vector<int>{0, 1, 2}));
}

// A batch handed over quietly counts each of its records in the load at once and runs the consumer
// once per record: on a queue without a run limit the batch is one posted run; on a limited
// queue a batch short of kWakeBatch untaken records waits for Wake, a full one starts a run. With
// one thread the records come out in the order of the batches; several threads take each once.
TEST(MessageQueueManager, BatchesCountEveryRecordAndRunTheConsumerOncePerRecord) {
    constexpr auto kBatch = Queue::kWakeBatch;
    struct Case {
        std::size_t threads;
        std::size_t maxRuns;
        std::vector<std::size_t> batches;
    };
    const std::vector<Case> cases = {
        {1, 0, {kBatch - 1, 1, 5, 2 * kBatch + 3}},
        {1, 1, {kBatch - 1, 1, 5, 2 * kBatch + 3}},
        {1, 4, {kBatch - 1, 1, 5, 2 * kBatch + 3}},
        {4, 0, std::vector<std::size_t>(40, kBatch)},
        {4, 3, std::vector<std::size_t>(40, kBatch)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", runs " + std::to_string(c.maxRuns));
        auto pool = std::make_shared<boost::asio::thread_pool>(c.threads);
        auto load = std::make_shared<PipelineLoad>();
        auto consumed = std::make_shared<Consumed>();
        std::atomic<bool> open{false};
        auto queue = std::make_shared<Queue>(
            pool,
            [consumed, &open] {
                while (!open.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
                consumed->Run();
            },
            load, c.maxRuns);
        consumed->queue = queue;
        std::vector<std::shared_ptr<RTPSMessage>> batch;
        int next = 0;
        std::int64_t handedOver = 0;
        for (const std::size_t size : c.batches) {
            for (std::size_t i = 0; i < size; ++i) batch.push_back(Record(static_cast<std::uint8_t>(next++ % 200)));
            queue->EnqueueQuietly(batch);
            EXPECT_TRUE(batch.empty());
            handedOver += static_cast<std::int64_t>(size);
            // Nothing has returned yet: every record handed over counts.
            EXPECT_EQ(load->Pending(), handedOver);
        }
        open = true;
        queue->Wake();
        EXPECT_TRUE(load->WaitBelow(0, [] { return true; }));
        EXPECT_EQ(queue->Count(), 0u);
        pool->join();
        const auto& tags = consumed->tags;
        ASSERT_EQ(tags.size(), static_cast<std::size_t>(next));
        EXPECT_EQ(std::count(tags.begin(), tags.end(), -1), 0);
        std::vector<int> expected;
        for (int i = 0; i < next; ++i) expected.push_back(i % 200);
        if (c.threads == 1) {
            EXPECT_EQ(tags, expected);
        } else {
            std::vector<int> sorted = tags;
            std::sort(sorted.begin(), sorted.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(sorted, expected);
        }
    }

    // A limited queue with nothing under way: a batch short of kWakeBatch waits for Wake, a batch
    // that completes one starts a run of its own.
    OneThreadQueue one(2);
    const auto& [pool, load, consumed, queue] = one.Parts();
    const auto ranSoFar = [&one] { return one.RanSoFar().size(); };
    std::vector<std::shared_ptr<RTPSMessage>> batch;
    for (std::size_t i = 0; i + 1 < kBatch; ++i) batch.push_back(Record(1));
    queue->EnqueueQuietly(batch);
    EXPECT_EQ(ranSoFar(), 0u);
    batch.push_back(Record(2));
    queue->EnqueueQuietly(batch);
    EXPECT_TRUE(load->WaitBelow(0, [] { return true; }));
    EXPECT_EQ(ranSoFar(), kBatch);
    queue->EnqueueQuietly(batch);  // an empty batch starts nothing
    EXPECT_EQ(load->Pending(), 0);
    pool->join();
}

// Producers above the high-water mark wait for room one at a time: woken together, every one of
// them would add a burst at the half mark and wait again.
// With one worker, records keep the order in which several queues of a run per record were handed
// them, batches or not (user data of several types between discovery samples, in wire order).
TEST(MessageQueueManager, OneThreadKeepsTheOrderAcrossQueuesHandedBatchesAndSingleRecords) {
    auto pool = std::make_shared<boost::asio::thread_pool>(1);
    auto load = std::make_shared<PipelineLoad>();
    std::vector<int> order;  // one thread runs every consumer
    std::vector<std::shared_ptr<Queue>> queues(2);
    std::vector<std::weak_ptr<Queue>> selves(2);
    for (std::size_t q = 0; q < queues.size(); ++q) {
        queues[q] = std::make_shared<Queue>(
            pool,
            [&selves, &order, q] {
                if (const auto queue = selves[q].lock()) order.push_back((*queue->Pop()->payload)[0]);
            },
            load);
        selves[q] = queues[q];
    }
    std::vector<std::shared_ptr<RTPSMessage>> batch;
    std::vector<int> expected;
    int tag = 0;
    for (int round = 0; round < 20; ++round) {
        const std::size_t q = static_cast<std::size_t>(round % 2);
        if (round % 3 == 0) {
            queues[q]->EnqueueQuietly(Record(static_cast<std::uint8_t>(tag)));
            expected.push_back(tag++);
            continue;
        }
        for (int i = 0; i < 1 + round % 5; ++i) {
            batch.push_back(Record(static_cast<std::uint8_t>(tag)));
            expected.push_back(tag++);
        }
        queues[q]->EnqueueQuietly(batch);
    }
    EXPECT_TRUE(load->WaitBelow(0, [] { return true; }));
    pool->join();
    EXPECT_EQ(order, expected);
}

TEST(MessageQueueManager, BulkPopsNumberRecordsInOrderAndCountThemUntilTheCallerIsDone) {
    constexpr int kRecords = 3000;
    for (const std::size_t runs : {1u, 4u}) {
        SCOPED_TRACE(runs);
        auto pool = std::make_shared<boost::asio::thread_pool>(runs);
        std::mutex lock;
        std::vector<std::pair<std::uint64_t, int>> numbered;  // number, tag
        std::atomic<bool> loadEverZeroWhileHeld{false};
        std::weak_ptr<Queue> weak;
        auto queue = std::make_shared<Queue>(
            pool,
            [&] {
                const auto q = weak.lock();
                std::uint64_t first = 0;
                std::vector<std::shared_ptr<RTPSMessage>> rest;
                const auto record = q ? q->Pop(first, rest, 7) : nullptr;
                if (!record) return;
                EXPECT_LE(rest.size(), 7u);
                // The further records still count: this run's own record and each of them.
                if (q->Load()->Pending() < static_cast<std::int64_t>(1 + rest.size())) loadEverZeroWhileHeld = true;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    numbered.emplace_back(first, 0);
                    numbered.back().second = (*record->payload)[0] | ((*record->payload)[1] << 8);
                    for (std::size_t i = 0; i < rest.size(); ++i) {
                        numbered.emplace_back(first + 1 + i, (*rest[i]->payload)[0] | ((*rest[i]->payload)[1] << 8));
                    }
                }
                for (std::size_t i = 0; i < rest.size(); ++i) q->Load()->Done();
            },
            std::make_shared<PipelineLoad>(), runs);
        weak = queue;
        for (int i = 0; i < kRecords; ++i) {
            queue->EnqueueQuietly(std::make_shared<RTPSMessage>(
                nullptr, nullptr, nullptr,
                std::make_shared<ByteVector>(ByteVector{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)})));
        }
        queue->Wake();
        pool->join();
        EXPECT_FALSE(loadEverZeroWhileHeld);
        EXPECT_EQ(queue->Count(), 0u);
        EXPECT_EQ(queue->Load()->Pending(), 0);
        // Every record once, numbered by its place in the queue.
        ASSERT_EQ(numbered.size(), std::size_t{kRecords});
        std::sort(numbered.begin(), numbered.end());
        for (int i = 0; i < kRecords; ++i) {
            EXPECT_EQ(numbered[static_cast<std::size_t>(i)], (std::pair<std::uint64_t, int>{static_cast<std::uint64_t>(i), i}));
        }
    }
}

TEST(PipelineLoad, ProducersAboveTheMarkWaitOneAtATime) {
    constexpr std::int64_t kHighWater = 8;
    auto load = std::make_shared<PipelineLoad>();
    for (int i = 0; i < 20; ++i) load->Add();
    std::mutex lock;
    std::set<std::thread::id> polling;  // producers that have waited on the count
    std::atomic<int> returned{0};
    std::vector<std::thread> producers;
    for (int i = 0; i < 4; ++i) {
        producers.emplace_back([&] {
            EXPECT_TRUE(load->WaitBelow(kHighWater, [&] {
                std::lock_guard<std::mutex> guard(lock);
                polling.insert(std::this_thread::get_id());
                return true;
            }));
            ++returned;
        });
    }
    // Long enough for every producer to have reached the count if it could.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(polling.size(), 1u);
    }
    EXPECT_EQ(returned.load(), 0);
    while (load->Pending() > kHighWater / 2) load->Done();
    for (auto& producer : producers) producer.join();
    EXPECT_EQ(returned.load(), 4);
}

}  // namespace
