// Records taken apart on several threads are handed on in wire order: every item is committed
// once, in number order, never while another commit or the idle callback runs, and idle follows
// the last commit.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "passive/routing/InOrderCommits.h"

namespace {

struct NumberRun {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

// What the callbacks saw; they run one at a time, so only `inside` needs to be atomic.
struct Observed {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<NumberRun> committed;
    int idles = 0;
    bool idleAfterLastCommit = false;

    void Enter() {
        if (inside.fetch_add(1) != 0) overlapped = true;
    }
    void Leave() { inside.fetch_sub(1); }
};

TEST(InOrderCommits, RunsCompletedOnManyThreadsInAnyOrderAreCommittedOnceInNumberOrder) {
    constexpr std::uint64_t kNumbers = 20000;
    // Runs of 1 to 16 numbers, as routing takes messages at once.
    std::vector<NumberRun> runs;
    std::mt19937 random(7);
    for (std::uint64_t first = 0; first < kNumbers;) {
        const std::uint64_t count = std::min<std::uint64_t>(1 + random() % 16, kNumbers - first);
        runs.push_back({first, count});
        first += count;
    }
    Observed observed;
    InOrderCommits<NumberRun> commits(
        [&](NumberRun& run) {
            observed.Enter();
            observed.committed.push_back(run);
            observed.idleAfterLastCommit = false;
            observed.Leave();
        },
        [&] {
            observed.Enter();
            ++observed.idles;
            observed.idleAfterLastCommit = true;
            observed.Leave();
        });
    // Threads take the runs in order, as from a queue, but complete them after a varying delay.
    std::atomic<std::size_t> nextRun{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 delays(t);
            for (std::size_t i = nextRun++; i < runs.size(); i = nextRun++) {
                for (unsigned spin = delays() % 2000; spin > 0; --spin) std::atomic_signal_fence(std::memory_order_seq_cst);
                if (delays() % 64 == 0) std::this_thread::yield();
                commits.Complete(runs[i].first, runs[i].count, runs[i]);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_FALSE(observed.overlapped);
    ASSERT_EQ(observed.committed.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        ASSERT_EQ(observed.committed[i].first, runs[i].first) << "run " << i;
    }
    EXPECT_GE(observed.idles, 1);
    EXPECT_TRUE(observed.idleAfterLastCommit);
}

TEST(InOrderCommits, AnItemWaitsForTheNumbersBeforeItAndIdleRunsOnlyWithNothingToCommit) {
    std::vector<int> events;  // committed values, 0 for idle
    InOrderCommits<int> commits([&](int& value) { events.push_back(value); }, [&] { events.push_back(0); });
    commits.Complete(3, 2, 30);  // numbers 3 and 4
    commits.Complete(1, 1, 10);
    EXPECT_TRUE(events.empty()) << "nothing before number 0 is complete";
    commits.Complete(0, 1, 5);
    EXPECT_EQ(events, (std::vector<int>{5, 10, 0}));
    commits.Complete(2, 1, 20);
    EXPECT_EQ(events, (std::vector<int>{5, 10, 0, 20, 30, 0}));
    commits.Complete(5, 1, 50);
    EXPECT_EQ(events, (std::vector<int>{5, 10, 0, 20, 30, 0, 50, 0}));
    // Far more numbers under way than at first: the waiting items are kept across the growth.
    events.clear();
    commits.Complete(1000, 1, 1000);
    for (int number = 999; number >= 7; --number) commits.Complete(static_cast<std::uint64_t>(number), 1, number);
    EXPECT_TRUE(events.empty());
    commits.Complete(6, 1, 6);
    ASSERT_EQ(events.size(), 996u);
    for (std::size_t i = 0; i < 995; ++i) EXPECT_EQ(events[i], static_cast<int>(6 + i));
    EXPECT_EQ(events.back(), 0);
}

}  // namespace
