#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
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

// The capture takes the whole free list at once and works through it while the workers free what
// it made before: those blocks are kept for it, not given back to the system because the blocks it
// has already used still counted as free.
TEST(RecyclingPool, BlocksFreedWhileAThreadWorksThroughALongListAreKept) {
    if (!memory::kRecycleBlocks) GTEST_SKIP() << "sanitizer build: blocks go back to the system";
    constexpr std::size_t kSize = 248;
    using Pool = memory::RecyclingPool<kSize>;
    const auto releaseOnAWorker = [](const std::vector<void*>& blocks) {
        std::thread([&blocks] {
            for (void* block : blocks) Pool::Release(block);
        }).join();
    };
    releaseOnAWorker(AllocateMany<kSize>(Pool::kKeptLimit));
    // This thread takes all of them into its list and uses them up, then the worker frees them.
    const auto used = AllocateMany<kSize>(Pool::kKeptLimit);
    releaseOnAWorker(used);
    // Its next block comes from what the worker freed, and every one of those blocks is kept.
    void* next = Pool::Allocate();
    EXPECT_EQ(Pool::Kept(), Pool::kKeptLimit);
    EXPECT_NE(std::find(used.begin(), used.end(), next), used.end());
    Pool::Release(next);
}

// A datagram's bytes: a buffer freed on a worker serves the capture's next datagram of its size
// class, from the smallest size of the class to the largest.
TEST(RecyclingBytesAllocator, BuffersFreedOnOtherThreadsServeTheirSizeClass) {
    if (!memory::kRecycleBlocks) GTEST_SKIP() << "sanitizer build: blocks go back to the system";
    using Bytes = std::vector<std::uint8_t, memory::RecyclingBytesAllocator<std::uint8_t>>;
    // Two sizes per class: the smallest and the largest that it serves.
    for (const auto& [smaller, larger] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1, 256}, {257, 512}, {513, 1024}, {1025, 2048}}) {
        SCOPED_TRACE(larger);
        auto first = std::make_unique<Bytes>(larger, std::uint8_t{0xAB});
        const std::uint8_t* block = first->data();
        std::thread([&first] { first.reset(); }).join();
        const Bytes second(smaller, std::uint8_t{0xCD});
        EXPECT_EQ(second.data(), block);
        EXPECT_EQ(std::count(second.begin(), second.end(), std::uint8_t{0xCD}), static_cast<long>(smaller));
    }
}

// Each class keeps about 1 MiB of free buffers, whatever its buffer size.
TEST(RecyclingBytesAllocator, EachSizeClassKeepsAboutOneMebibyte) {
    if (!memory::kRecycleBlocks) GTEST_SKIP() << "sanitizer build: blocks go back to the system";
    using Bytes = std::vector<std::uint8_t, memory::RecyclingBytesAllocator<std::uint8_t>>;
    using Largest = memory::RecyclingPool<2048, (std::size_t{1} << 20) / 2048>;
    std::vector<Bytes> buffers;
    for (int i = 0; i < 1000; ++i) buffers.emplace_back(2000);
    std::thread([&buffers] { buffers.clear(); }).join();
    EXPECT_EQ(Largest::Kept() * 2048, std::size_t{1} << 20);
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
