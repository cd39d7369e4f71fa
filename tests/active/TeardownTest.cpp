// Shutdown and RemoveReader take a time that grows linearly with what the histories hold: a reliable
// keep-all writer with n and 4n samples a reader never acknowledges (a ddsperf subscriber stopped with
// SIGSTOP once it has received), and a reader with n and 4n samples waiting while its worker is busy.
// The tests compare the two sizes, not the machine's speed; each time is printed. What such a writer is
// given while a reader holds it back reaches its readers all the same, in order.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "ActiveTestSupport.h"
#include "support/HangWatchdog.h"
#include "support/PeerProcess.h"
#include "support/UnderSanitizer.h"

namespace activetest {
namespace {

using testsupport::PeerProcess;
using Clock = std::chrono::steady_clock;

const std::string kFolder = kDataDir + "/teardown";
const std::string kTopic = "DDSPerfRDataKS";
const std::string kWriter = kTopic + "_DW";

std::string Sample(int seq) {
    return R"({"SampleData":{"seq":)" + std::to_string(seq) + R"(,"keyval":)" + std::to_string(seq % 16) +
           R"(,"baggage":[]}})";
}

double SecondsOf(const std::function<void()>& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Enough samples for the square to show against the times' constant part.
constexpr int kSamples = 12000;

// Four times the samples may take about four times as long, with room for a loaded machine's jitter on
// times of a few milliseconds (0.15 s); the square would take sixteen.
void ExpectLinear(const char* what, double small, double large) {
    std::cout << what << ": " << small * 1000 << " ms with n samples, " << large * 1000 << " ms with 4n"
              << std::endl;
    EXPECT_LE(large, 5 * small + 0.15) << what << " grows faster than the samples";
    EXPECT_LT(large, 1.0) << what;
}

// Shutdown of an engine whose writer holds `samples` samples that a stopped ddsperf subscriber never
// acknowledges.
double ShutdownWithUnacknowledged(int domain, int samples) {
    PeerProcess reader({"timeout", "120", "ddsperf", "-i", std::to_string(domain), "-n", "16", "sub"});
    EXPECT_TRUE(reader.Started());
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::FULL_ACTIVE_STATIC, domain, kFolder, "Participants::Teardown"));
    engine.Run();
    engine.AddWriter(kTopic, "KeyedSeq", "Qos::Reliable");
    // The subscriber reports what it receives once a second: it has matched the writer.
    const bool matched = Eventually([&] {
        engine.InjectMessage(kWriter, Sample(0), true, false, false);
        std::this_thread::sleep_for(20ms);
        return reader.Output().find("total") != std::string::npos;
    }, 30s);
    EXPECT_TRUE(matched) << reader.Output();
    reader.SignalGroup(SIGSTOP);
    for (int i = 1; i <= samples; ++i) engine.InjectMessage(kWriter, Sample(i), true, false, false);
    const double seconds = SecondsOf([&] { engine.Shutdown(); });
    reader.SignalGroup(SIGCONT);
    return seconds;
}

TEST(Teardown, ShutdownTakesLinearTimeInUnacknowledgedSamples) {
    constexpr int kDomain = 57;
    // Times mean nothing under a sanitizer: there the ordering test below exercises the backlog's threads.
    if (testsupport::UnderSanitizer()) GTEST_SKIP() << "a comparison of times";
    const testsupport::HangWatchdog watchdog(300s, "Shutdown with unacknowledged samples");
    const double small = ShutdownWithUnacknowledged(kDomain, kSamples);
    const double large = ShutdownWithUnacknowledged(kDomain, 4 * kSamples);
    ExpectLinear("Shutdown", small, large);
}

// Each sample keeps the engine's only worker busy for a while: what the writer injects waits in the reader.
class SlowListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string&) override {
        ++received;
        std::this_thread::sleep_for(1ms);
    }
    std::atomic<int> received{0};
};

// RemoveReader of a reader with about `samples` samples waiting, then Shutdown.
std::pair<double, double> RemoveWithWaiting(int domain, int samples) {
    Velorin::Tessalink engine;
    SlowListener listener;
    engine.Init(ConfigurationFor(EngineOperationMode::FULL_ACTIVE_STATIC, domain, kFolder, "Participants::Teardown"));
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    engine.AddWriter(kTopic, "KeyedSeq", "Qos::Reliable");
    engine.AddReader(kTopic, "KeyedSeq", "Qos::Reliable", "");
    EXPECT_TRUE(Eventually([&] {
        engine.InjectMessage(kWriter, Sample(0), true, false, false);
        return listener.received.load() > 0;
    }, 30s));
    for (int i = 1; i <= samples; ++i) engine.InjectMessage(kWriter, Sample(i), true, false, false);
    const int delivered = listener.received.load();
    EXPECT_LT(delivered, samples / 2) << "the worker kept up: few samples waited";
    const double removal = SecondsOf([&] { engine.RemoveReader(kTopic); });
    const double shutdown = SecondsOf([&] { engine.Shutdown(); });
    return {removal, shutdown};
}

TEST(Teardown, RemoveReaderTakesLinearTimeInWaitingSamples) {
    constexpr int kDomain = 58;
    // Times mean nothing under a sanitizer: there the ordering test below exercises the backlog's threads.
    if (testsupport::UnderSanitizer()) GTEST_SKIP() << "a comparison of times";
    const testsupport::HangWatchdog watchdog(300s, "RemoveReader with samples waiting");
    const auto [removeSmall, shutdownSmall] = RemoveWithWaiting(kDomain, kSamples);
    const auto [removeLarge, shutdownLarge] = RemoveWithWaiting(kDomain, 4 * kSamples);
    ExpectLinear("RemoveReader", removeSmall, removeLarge);
    ExpectLinear("Shutdown after RemoveReader", shutdownSmall, shutdownLarge);
}

// A writer past its window while a reader does not acknowledge keeps what it is given, in order, and hands
// it all over once that reader acknowledges again: the engine's own reader of the topic receives every
// sample once, in the order injected.
TEST(Teardown, SamplesThatWaitedForAcknowledgementsArriveAllInOrder) {
    constexpr int kDomain = 59;
    const int samples = testsupport::UnderSanitizer() ? 4500 : 6000;
    const testsupport::HangWatchdog watchdog(300s, "samples waiting for acknowledgements");
    PeerProcess stopped({"timeout", "120", "ddsperf", "-i", std::to_string(kDomain), "-n", "16", "sub"});
    ASSERT_TRUE(stopped.Started());
    Velorin::Tessalink engine;
    RecordingListener listener;
    engine.Init(ConfigurationFor(EngineOperationMode::FULL_ACTIVE_STATIC, kDomain, kFolder, "Participants::Teardown"));
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    engine.AddWriter(kTopic, "KeyedSeq", "Qos::Reliable");
    engine.AddReader(kTopic, "KeyedSeq", "Qos::Reliable", "");
    ASSERT_TRUE(Eventually([&] {
        engine.InjectMessage(kWriter, Sample(0), true, false, false);
        std::this_thread::sleep_for(20ms);
        return stopped.Output().find("total") != std::string::npos && listener.UserCount() > 0;
    }, 30s)) << stopped.Output();
    const std::size_t before = listener.UserCount();
    stopped.SignalGroup(SIGSTOP);
    for (int i = 1; i <= samples; ++i) engine.InjectMessage(kWriter, Sample(i), true, false, false);
    // The stopped subscriber holds the writer at its window: the rest waits.
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(listener.UserCount(), before + samples);
    stopped.SignalGroup(SIGCONT);
    EXPECT_TRUE(Eventually([&] { return listener.UserCount() >= before + samples; }, 60s))
        << listener.UserCount() - before << " of " << samples << " samples received";
    std::vector<int> sequence;
    for (const auto& sample : listener.UserJson()) {
        const int seq = sample["SampleData"]["seq"].get<int>();
        if (seq > 0) sequence.push_back(seq);
    }
    ASSERT_EQ(sequence.size(), static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) ASSERT_EQ(sequence[static_cast<std::size_t>(i)], i + 1) << "at " << i;
    engine.Shutdown();
}

}  // namespace
}  // namespace activetest
