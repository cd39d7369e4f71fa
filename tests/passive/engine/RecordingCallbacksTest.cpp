// Recordings dissected on several host threads and from listener callbacks at once, and Shutdown
// racing them, through the public interface. No call waits for another's recording, none deadlocks
// (a watchdog ends the process when one does), and Shutdown logs no warning of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "core/facade/FacadeTestSupport.h"
#include "passive/engine/RecordingTestSupport.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/RepeatedRecording.h"
#include "support/HangWatchdog.h"

namespace {

using namespace std::chrono_literals;
using facadetest::kNoEngine;
using facadetest::Outcome;
using testsupport::HangWatchdog;

// A: 120 samples of one topic; B: 9 samples of two other topics.
const std::string kA = recordingtest::Recording("ddsperf-keyedseq");
const std::string kB = recordingtest::Recording("fastdds-basic");
const std::string kTopicA = "DDSPerfRDataKS";
const std::string kTopicB = "BasicTelemetry";
constexpr std::size_t kSamplesA = 120;
constexpr std::size_t kSamplesB = 9;
// Longer than any wait of a sound engine, on a loaded machine under a sanitizer.
constexpr auto kLimit = 60s;

// Counts samples per topic and runs an action, once, in the callback of the first sample of a topic.
class TopicListener : public Velorin::EngineListener {
public:
    void OnFirst(std::string topic, std::function<void()> action) {
        firstTopic = std::move(topic);
        onFirst = std::move(action);
    }

    void OnUserDataJson(const std::string& text) override {
        const std::string topic = recordingtest::Topic(nlohmann::json::parse(text));
        {
            std::lock_guard lock(mutex);
            ++samples[topic];
        }
        counted.notify_all();
        if (topic == firstTopic && onFirst && !fired.exchange(true)) onFirst();
    }

    std::size_t Count(const std::string& topic) {
        std::lock_guard lock(mutex);
        return samples[topic];
    }
    std::size_t Total() {
        std::lock_guard lock(mutex);
        std::size_t total = 0;
        for (const auto& [topic, count] : samples) total += count;
        return total;
    }
    bool WaitForCount(const std::string& topic, std::size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return counted.wait_for(lock, limit, [&] { return samples[topic] >= count; });
    }

private:
    std::string firstTopic;
    std::function<void()> onFirst;
    std::atomic<bool> fired{false};
    std::mutex mutex;
    std::condition_variable counted;
    std::map<std::string, std::size_t> samples;
};

// Waits until the flag is set or the limit has passed; answers the flag.
bool WaitFor(const std::atomic<bool>& flag, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class RecordingCallbacks : public testing::Test {
protected:
    void SetUp() override {
        InstallPassiveEngine();
        engine.Init(recordingtest::RecordingConfiguration(Threads()));
        engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
        engine.Run();
    }
    void TearDown() override {
        HangWatchdog dog(kLimit, "Shutdown at the end of the test");
        engine.Shutdown();
    }

    std::string Dissect(const std::string& recording, bool blocking) {
        return Outcome([&] { engine.DissectRecordingFile(recording, blocking); });
    }
    // A blocking dissection of A on this thread, ended by the watchdog when it never returns.
    std::string DissectAWatched(const char* what) {
        HangWatchdog dog(kLimit, what);
        return Dissect(kA, true);
    }

    virtual std::uint32_t Threads() const { return 4; }

    TopicListener listener;
    Velorin::Tessalink engine;
};

TEST_F(RecordingCallbacks, ACallbacksRecordingRunsBesideTheBlockingOneItIsCalledFrom) {
    std::string inCallback;
    listener.OnFirst(kTopicA, [&] { inCallback = Dissect(kB, false); });
    EXPECT_EQ(DissectAWatched("a blocking dissection whose callback starts another recording"), "ok");
    EXPECT_EQ(inCallback, "ok");
    EXPECT_EQ(listener.Count(kTopicA), kSamplesA);
    EXPECT_TRUE(listener.WaitForCount(kTopicB, 6, kLimit));
}

TEST_F(RecordingCallbacks, ANonBlockingCallReturnsWhileAnotherThreadsBlockingOneRuns) {
    // The blocking dissection's callback holds it until the other thread's call has returned.
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    bool heldUntilReturned = false;
    listener.OnFirst(kTopicA, [&] {
        entered = true;
        heldUntilReturned = WaitFor(returned, 20s);
    });
    std::string other;
    std::thread second([&] {
        WaitFor(entered, kLimit);
        other = Dissect(kB, false);
        returned = true;
    });
    EXPECT_EQ(DissectAWatched("a blocking dissection beside a non-blocking one"), "ok");
    second.join();
    EXPECT_TRUE(heldUntilReturned) << "the non-blocking call waited for the other thread's blocking one";
    EXPECT_EQ(other, "ok");
    EXPECT_TRUE(listener.WaitForCount(kTopicB, 6, kLimit));
}

TEST_F(RecordingCallbacks, TwoBlockingCallsOnTwoThreadsRunAtTheSameTime) {
    // The first recording's callback holds it until a sample of the second has been delivered.
    std::atomic<bool> entered{false};
    bool sawTheOther = false;
    listener.OnFirst(kTopicA, [&] {
        entered = true;
        sawTheOther = listener.WaitForCount(kTopicB, 1, 20s);
    });
    std::string other;
    std::thread second([&] {
        WaitFor(entered, kLimit);
        other = Dissect(kB, true);
    });
    EXPECT_EQ(DissectAWatched("two blocking dissections on two threads"), "ok");
    {
        HangWatchdog dog(kLimit, "the second blocking dissection");
        second.join();
    }
    EXPECT_TRUE(sawTheOther) << "the second blocking call waited for the first one's recording";
    EXPECT_EQ(other, "ok");
    EXPECT_EQ(listener.Count(kTopicA), kSamplesA);
    EXPECT_EQ(listener.Count(kTopicB) + listener.Count("BasicWideText"), kSamplesB);
}

TEST_F(RecordingCallbacks, ShutdownWhileACallbackStartsARecordingBesideABlockingOne) {
    std::atomic<bool> calling{false};
    std::string inCallback;
    listener.OnFirst(kTopicA, [&] {
        calling = true;
        inCallback = Dissect(kB, false);
    });
    std::string host;
    std::thread blocking([&] { host = Dissect(kA, true); });
    ASSERT_TRUE(WaitFor(calling, kLimit));
    // Time for the callback's call to reach what it would wait for.
    std::this_thread::sleep_for(100ms);
    {
        HangWatchdog dog(kLimit, "Shutdown while a callback starts a recording");
        engine.Shutdown();
        blocking.join();
    }
    EXPECT_TRUE(host == "ok" || host == kNoEngine) << host;
    EXPECT_TRUE(inCallback == "ok" || inCallback == kNoEngine) << inCallback;
}

// A small recording started while a large one is dissected by a blocking call on another thread:
// from a host thread by a blocking call, which returns once its own samples are all delivered, or
// from a callback of the large one. Either way the small one is over while the large one runs.
enum class SmallFrom { kHostThreadBlocking, kCallbackNonBlocking };

class RecordingBesideALargeOne : public RecordingCallbacks,
                                 public testing::WithParamInterface<std::tuple<SmallFrom, std::uint32_t>> {
protected:
    std::uint32_t Threads() const override { return std::get<1>(GetParam()); }
    std::size_t SamplesB() { return listener.Count(kTopicB) + listener.Count("BasicWideText"); }
};

TEST_P(RecordingBesideALargeOne, TheSmallOneEndsWhileTheLargeOneRuns) {
    const std::filesystem::path folder = testlog::MakeTempFolder();
    const std::string large = (folder / "large.pcap").string();
    const std::uint64_t copies = repeated_recording::Write({kA}, large, 32u << 20);
    const std::size_t samplesLarge = copies * kSamplesA;

    std::string inCallback;
    if (std::get<0>(GetParam()) == SmallFrom::kCallbackNonBlocking) {
        listener.OnFirst(kTopicA, [&] { inCallback = Dissect(kB, false); });
    }
    std::atomic<bool> largeReturned{false};
    std::string largeOutcome;
    std::thread largeThread([&] {
        largeOutcome = Dissect(large, true);
        largeReturned = true;
    });
    ASSERT_TRUE(listener.WaitForCount(kTopicA, 1, kLimit));

    std::size_t samplesBAtEnd = 0;
    if (std::get<0>(GetParam()) == SmallFrom::kHostThreadBlocking) {
        HangWatchdog dog(kLimit, "a small blocking dissection beside a large one");
        EXPECT_EQ(Dissect(kB, true), "ok");
        samplesBAtEnd = SamplesB();
    } else {
        const auto end = std::chrono::steady_clock::now() + kLimit;
        while (SamplesB() < kSamplesB && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        samplesBAtEnd = SamplesB();
        EXPECT_EQ(inCallback, "ok");
    }
    // Read once the small one was over: the large one must still have been under way.
    const bool largeWasRunning = !largeReturned.load();
    const std::size_t samplesAAtEnd = listener.Count(kTopicA);
    EXPECT_EQ(samplesBAtEnd, kSamplesB) << "the small recording's samples were not all delivered";
    EXPECT_TRUE(largeWasRunning) << "the small recording was over only once the large one had returned";
    EXPECT_LT(samplesAAtEnd, samplesLarge) << "the small recording waited for the whole large one";
    {
        HangWatchdog dog(kLimit, "Shutdown during a large blocking dissection");
        engine.Shutdown();
        largeThread.join();
    }
    EXPECT_TRUE(largeOutcome == "ok" || largeOutcome == kNoEngine) << largeOutcome;
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    HostAndCallback, RecordingBesideALargeOne,
    testing::Combine(testing::Values(SmallFrom::kHostThreadBlocking, SmallFrom::kCallbackNonBlocking),
                     testing::Values(1u, 4u)),
    [](const testing::TestParamInfo<RecordingBesideALargeOne::ParamType>& param) {
        const char* from =
            std::get<0>(param.param) == SmallFrom::kHostThreadBlocking ? "HostThreadBlocking" : "CallbackNonBlocking";
        return std::string(from) + "_Threads" + std::to_string(std::get<1>(param.param));
    });

// Shutdown in the middle of a large recording cuts samples off; it logs nothing about them.
TEST_F(RecordingCallbacks, ShutdownInTheMiddleOfARecordingLogsNoWarningOfItsOwn) {
    const std::filesystem::path folder = testlog::MakeTempFolder();
    const std::string large = (folder / "large.pcap").string();
    const std::uint64_t copies = repeated_recording::Write({kA}, large, 32u << 20);
    ASSERT_EQ(Dissect(large, false), "ok");
    ASSERT_TRUE(listener.WaitForCount(kTopicA, 2000, kLimit));
    testlog::LogRecorder log;
    {
        HangWatchdog dog(kLimit, "Shutdown in the middle of a recording");
        engine.Shutdown();
    }
    EXPECT_EQ(log.Count("No DataWriter matches"), 0u);
    EXPECT_EQ(log.Messages(Velorin::warning), std::vector<std::string>());
    EXPECT_LT(listener.Count(kTopicA), copies * kSamplesA) << "the recording was over before Shutdown";
    std::filesystem::remove_all(folder);
}

}  // namespace
