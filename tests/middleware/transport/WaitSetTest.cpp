/*
 * Tests AsyncWaitSet, a named pool of threads that runs the handlers of attached conditions when
 * they are triggered. The cases check truncated OS thread names, that one condition's handler
 * never runs twice at once unless Unlock is called, that Detach waits for a running handler, that
 * Detach and Stop are refused from inside a handler, and that a throwing handler leaves its
 * condition in service. They also check that triggers made before Attach or Start are kept until
 * dispatching begins, and that a condition cannot be attached to a second wait set.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "middleware/transport/waitset/AsyncWaitSet.h"

namespace mw {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until pred holds.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    // Polls every millisecond, finer than the transport helper, since handlers here finish in
    // microseconds.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The OS name is the pool name cut so that "-index" still fits 15 characters:
// "TopicDissectorWorker" with "-3" keeps 13 characters, while "Short-12" needs no cut.
TEST(WaitSetThreadNames, FitLinuxLimitAndKeepFullNameForUs)
{
    struct Case {
        const char* name;
        std::size_t index;
        const char* os;
    };
    for (const Case& c : {Case{"TopicDissectorWorker", 3, "TopicDissecto-3"}, Case{"BuiltinTopicsWorker", 0, "BuiltinTopics-0"},
                          Case{"Short", 12, "Short-12"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OsThreadName(c.name, c.index), c.os);
        EXPECT_LE(OsThreadName(c.name, c.index).size(), 15u);
    }

    AsyncWaitSet waitSet("TopicDissectorWorker", 1);
    auto condition = std::make_shared<WaitSetCondition>("c");
    std::promise<std::pair<std::string, std::string>> seen;
    condition->SetHandler([&] {
        // Sixteen bytes hold the 15-character name and its terminator.
        char osName[16] = {};
        pthread_getname_np(pthread_self(), osName, sizeof osName);
        seen.set_value({osName, AsyncWaitSet::CurrentWaitSetName()});
    });
    waitSet.Attach(condition);
    waitSet.Start();
    condition->Trigger();
    auto future = seen.get_future();
    // Asserting first keeps future.get from blocking forever if the handler never runs.
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto [osName, fullName] = future.get();
    // The single thread of the pool has index 0, while CurrentWaitSetName still reports the uncut
    // name.
    EXPECT_EQ(osName, "TopicDissecto-0");
    EXPECT_EQ(fullName, "TopicDissectorWorker");
    waitSet.Stop();
}

// Many triggers from many threads on a pool of four: never two runs of one handler at once, and the
// last trigger is always followed by a run that sees it.
TEST(WaitSet, OneConditionRunsOnOneThreadAtATimeAndNoTriggerIsLost)
{
    AsyncWaitSet waitSet("Pool", 4);
    auto condition = std::make_shared<WaitSetCondition>("c");
    std::atomic<int> inFlight{0}, maxInFlight{0}, produced{0}, consumedUpTo{0};
    condition->SetHandler([&] {
        // The compare-exchange loop raises maxInFlight to the current concurrency; on failure it
        // reloads seenMax and stops once another thread has recorded a value at least as large.
        const int now = ++inFlight;
        int seenMax = maxInFlight.load();
        while (now > seenMax && !maxInFlight.compare_exchange_weak(seenMax, now)) {
        }
        // consumedUpTo reaches 2000 (4 producers x 500) only if some run started after the last
        // increment, which shows the final trigger was not lost.
        consumedUpTo = produced.load();
        std::this_thread::sleep_for(50us);
        --inFlight;
    });
    waitSet.Attach(condition);
    waitSet.Start();
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                ++produced;
                condition->Trigger();
            }
        });
    for (auto& p : producers) p.join();
    EXPECT_TRUE(Eventually([&] { return consumedUpTo.load() == 2000; }));
    // With four threads available, a maximum of 1 shows that runs of one condition were
    // serialized.
    EXPECT_EQ(maxInFlight.load(), 1);
    waitSet.Stop();
}

TEST(WaitSet, UnlockLetsTheSameConditionRunOnASecondThread)
{
    AsyncWaitSet waitSet("Pool", 2);
    auto condition = std::make_shared<WaitSetCondition>("c");
    std::atomic<int> runs{0};
    std::promise<void> secondStarted;
    auto secondFuture = secondStarted.get_future().share();
    std::atomic<bool> overlapped{false};
    condition->SetHandler([&] {
        if (++runs == 1) {
            // Unlock releases this run's exclusive hold, so the following Trigger can start a
            // second run on the other thread while this one waits.
            waitSet.Unlock(*condition);
            condition->Trigger();
            // overlapped is true only if the second run started while the first was still inside
            // the handler.
            overlapped = secondFuture.wait_for(5s) == std::future_status::ready;
        } else {
            secondStarted.set_value();
        }
    });
    waitSet.Attach(condition);
    waitSet.Start();
    condition->Trigger();
    EXPECT_TRUE(Eventually([&] { return runs.load() >= 2; }));
    waitSet.Stop();
    EXPECT_TRUE(overlapped.load());
}

TEST(WaitSet, DetachWaitsForTheRunningHandlerAndStopsDispatching)
{
    AsyncWaitSet waitSet("Pool", 2);
    auto condition = std::make_shared<WaitSetCondition>("c");
    std::atomic<bool> entered{false}, release{false}, finished{false};
    std::atomic<int> runs{0};
    condition->SetHandler([&] {
        ++runs;
        entered = true;
        while (!release) std::this_thread::sleep_for(1ms);
        finished = true;
    });
    waitSet.Attach(condition);
    waitSet.Start();
    condition->Trigger();
    ASSERT_TRUE(Eventually([&] { return entered.load(); }));
    // Detach runs on its own thread because it must block while the handler spins; the 100 ms
    // timeout shows that it waits.
    auto detached = std::async(std::launch::async, [&] { waitSet.Detach(*condition); });
    EXPECT_EQ(detached.wait_for(100ms), std::future_status::timeout);
    release = true;
    ASSERT_EQ(detached.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(finished.load());
    // After detaching, a trigger must no longer run the handler, so runs stays 1.
    condition->Trigger();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs.load(), 1);
    waitSet.Stop();
}

// Waiting for oneself would never end: both calls are refused with an error instead.
TEST(WaitSet, DetachAndStopFromTheirOwnHandlerAreRefused)
{
    AsyncWaitSet waitSet("Pool", 1);
    auto condition = std::make_shared<WaitSetCondition>("c");
    std::promise<std::pair<std::string, std::string>> errors;
    condition->SetHandler([&] {
        std::string detach, stop;
        try {
            // Both calls come from the handler's own thread and must throw instead of waiting for
            // themselves.
            waitSet.Detach(*condition);
        } catch (const WaitSetError& e) {
            detach = e.what();
        }
        try {
            waitSet.Stop();
        } catch (const WaitSetError& e) {
            stop = e.what();
        }
        errors.set_value({detach, stop});
    });
    waitSet.Attach(condition);
    waitSet.Start();
    condition->Trigger();
    auto future = errors.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    const auto [detach, stop] = future.get();
    EXPECT_EQ(detach, "condition c cannot be detached from its own handler");
    EXPECT_EQ(stop, "AsyncWaitSet Pool cannot be stopped from one of its own handlers");
    // The same Stop succeeds when called from outside a handler.
    waitSet.Stop();
}

TEST(WaitSet, AHandlerThatThrowsKeepsItsConditionServed)
{
    AsyncWaitSet waitSet("Pool", 1);
    auto condition = std::make_shared<WaitSetCondition>("c");
    std::atomic<int> runs{0};
    condition->SetHandler([&] {
        // The exception escapes the first run, and the second trigger must still be dispatched.
        if (++runs == 1) throw std::runtime_error("first run fails");
    });
    waitSet.Attach(condition);
    waitSet.Start();
    condition->Trigger();
    ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
    condition->Trigger();
    EXPECT_TRUE(Eventually([&] { return runs.load() == 2; }));
    waitSet.Stop();
}

TEST(WaitSet, TriggersBeforeStartOrAttachAreServedOnceRunning)
{
    AsyncWaitSet waitSet("Pool", 1);
    auto condition = std::make_shared<WaitSetCondition>("c");
    std::atomic<int> runs{0};
    condition->SetHandler([&] { ++runs; });
    // Triggered before Attach, and then attached but not started: the 20 ms sleep shows that
    // nothing runs until Start.
    condition->Trigger();
    waitSet.Attach(condition);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 0);
    waitSet.Start();
    EXPECT_TRUE(Eventually([&] { return runs.load() == 1; }));
    waitSet.Stop();
    // A trigger made while the wait set is stopped is served after the restart.
    condition->Trigger();
    waitSet.Start();
    EXPECT_TRUE(Eventually([&] { return runs.load() == 2; }));
    waitSet.Stop();

    AsyncWaitSet other("Other", 1);
    // The condition is still attached to waitSet, so attaching it to another wait set throws.
    EXPECT_THROW(other.Attach(condition), WaitSetError);
}

}  // namespace
}  // namespace mw
