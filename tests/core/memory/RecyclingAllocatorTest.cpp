#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/memory/RecyclingAllocator.h"

namespace {

// Each test uses a pool of a size no other test uses.
template <std::size_t Size>
std::vector<void*> AllocateMany(std::size_t count) {
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < count; ++i) blocks.push_back(memory::RecyclingPool<Size>::Allocate());
    return blocks;
}

TEST(RecyclingPool, BlocksReleasedOnOtherThreadsServeTheAllocatingThread) {
    if (!memory::kRecycleBlocks) GTEST_SKIP() << "sanitizer build: blocks go back to the system";
    constexpr std::size_t kSize = 200;
    const auto first = AllocateMany<kSize>(64);
    std::vector<std::thread> consumers;
    for (std::size_t t = 0; t < 4; ++t) {
        consumers.emplace_back([&first, t] {
            for (std::size_t i = t; i < first.size(); i += 4) memory::RecyclingPool<kSize>::Release(first[i]);
        });
    }
    for (auto& consumer : consumers) consumer.join();
    const auto second = AllocateMany<kSize>(64);
    EXPECT_EQ(std::set<void*>(first.begin(), first.end()), std::set<void*>(second.begin(), second.end()));
    for (void* block : second) memory::RecyclingPool<kSize>::Release(block);
}

TEST(RecyclingPool, AThreadThatEndsGivesItsListBack) {
    if (!memory::kRecycleBlocks) GTEST_SKIP() << "sanitizer build: blocks go back to the system";
    constexpr std::size_t kSize = 216;
    const auto blocks = AllocateMany<kSize>(16);
    for (void* block : blocks) memory::RecyclingPool<kSize>::Release(block);
    void* taken = nullptr;
    // The thread takes all 16 into its own list and uses one.
    std::thread([&taken] { taken = memory::RecyclingPool<kSize>::Allocate(); }).join();
    auto again = AllocateMany<kSize>(15);
    again.push_back(taken);
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()), std::set<void*>(again.begin(), again.end()));
    for (void* block : again) memory::RecyclingPool<kSize>::Release(block);
}

// A host dissecting hundreds of recordings at once has as many producers, each with a list.
TEST(RecyclingPool, KeepsAtMostItsLimitOfFreeBlocks) {
    if (!memory::kRecycleBlocks) GTEST_SKIP() << "sanitizer build: blocks go back to the system";
    constexpr std::size_t kSize = 232;
    using Pool = memory::RecyclingPool<kSize>;
    const std::size_t many = Pool::kKeptLimit + 100;
    for (int round = 0; round < 2; ++round) {
        const auto blocks = AllocateMany<kSize>(many);
        std::thread([&blocks] {
            for (void* block : blocks) Pool::Release(block);
        }).join();
        EXPECT_EQ(Pool::Kept(), Pool::kKeptLimit) << "round " << round;
    }
}

struct Counted {
    static inline std::atomic<int> alive{0};
    explicit Counted(int v) : value(v) { alive.fetch_add(1); }
    ~Counted() { alive.fetch_sub(1); }
    int value;
    char padding[100]{};
};

// One thread makes records, four drop them, as the router and the workers do.
TEST(RecyclingAllocator, RecordsMadeOnOneThreadAndDroppedOnOthersAreEachDestroyedOnce) {
    constexpr int kRecords = 200000;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::shared_ptr<Counted>> queue;
    bool done = false;
    std::atomic<long> sum{0};
    std::vector<std::thread> consumers;
    for (int t = 0; t < 4; ++t) {
        consumers.emplace_back([&] {
            for (;;) {
                std::shared_ptr<Counted> record;
                {
                    std::unique_lock lock(mutex);
                    ready.wait(lock, [&] { return done || !queue.empty(); });
                    if (queue.empty()) return;
                    record = std::move(queue.front());
                    queue.pop_front();
                }
                sum.fetch_add(record->value);
            }
        });
    }
    long expected = 0;
    for (int i = 0; i < kRecords; ++i) {
        auto record = memory::MakeRecycled<Counted>(i);
        expected += i;
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(record));
        }
        ready.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    ready.notify_all();
    for (auto& consumer : consumers) consumer.join();
    EXPECT_EQ(sum.load(), expected);
    EXPECT_EQ(Counted::alive.load(), 0);
}

}  // namespace
