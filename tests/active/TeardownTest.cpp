// RemoveReader takes a time that grows linearly with the samples waiting in a reader whose worker is busy
// (n and 4n samples: the test compares the two sizes, not the machine's speed; each time is printed). A
// reliable keep-all writer whose samples one reader (a ddsperf subscriber stopped with SIGSTOP) does not
// acknowledge holds no other reader back, and Shutdown says in the log how many it drops.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <regex>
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
    // Times mean nothing under a sanitizer.
    if (testsupport::UnderSanitizer()) GTEST_SKIP() << "a comparison of times";
    const testsupport::HangWatchdog watchdog(300s, "RemoveReader with samples waiting");
    const auto [removeSmall, shutdownSmall] = RemoveWithWaiting(kDomain, kSamples);
    const auto [removeLarge, shutdownLarge] = RemoveWithWaiting(kDomain, 4 * kSamples);
    ExpectLinear("RemoveReader", removeSmall, removeLarge);
    // Not compared: the writer hands this process's reader each sample as it writes it and holds none for
    // it, so nothing of the samples is left for Shutdown.
    std::cout << "Shutdown after RemoveReader: " << shutdownSmall * 1000 << " ms with n samples, " << shutdownLarge * 1000
              << " ms with 4n" << std::endl;
}

// While a stopped subscriber acknowledges none of what a keep-all writer is given, the engine's own reader of
// the topic receives every sample once, in the order injected; Shutdown logs how many the writer still held.
TEST(Teardown, AReaderThatDoesNotAcknowledgeHoldsNoOtherBack) {
    constexpr int kDomain = 59;
    const int samples = testsupport::UnderSanitizer() ? 4500 : 6000;
    const testsupport::HangWatchdog watchdog(300s, "samples a reader does not acknowledge");
    // The engine drops a participant silent past its lease, and with it the stopped reader; injecting takes
    // longer than Cyclone's default 10 s lease under a sanitizer.
    setenv("CYCLONEDDS_URI", "<Discovery><LeaseDuration>300s</LeaseDuration></Discovery>", 1);
    PeerProcess stopped({"timeout", "120", "ddsperf", "-i", std::to_string(kDomain), "-n", "16", "sub"});
    unsetenv("CYCLONEDDS_URI");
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
    EXPECT_TRUE(Eventually([&] { return listener.UserCount() >= before + samples; }, 60s))
        << listener.UserCount() - before << " of " << samples << " samples received";
    std::vector<int> sequence;
    for (const auto& sample : listener.UserJson()) {
        const int seq = sample["SampleData"]["seq"].get<int>();
        if (seq > 0) sequence.push_back(seq);
    }
    ASSERT_EQ(sequence.size(), static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) ASSERT_EQ(sequence[static_cast<std::size_t>(i)], i + 1) << "at " << i;
    const std::size_t logged = LogText().size();
    const double seconds = SecondsOf([&] { engine.Shutdown(); });
    stopped.SignalGroup(SIGCONT);
    std::cout << "Shutdown with " << samples << " samples unacknowledged: " << seconds * 1000 << " ms" << std::endl;
    static const std::regex kDropped("DataWriter on topic " + kTopic +
                                     " deleted before every matched reader acknowledged its samples: (\\d+) samples of its "
                                     "history dropped");
    std::smatch dropped;
    const std::string log = LogText().substr(logged);
    ASSERT_TRUE(std::regex_search(log, dropped, kDropped)) << log;
    EXPECT_GE(std::stoi(dropped[1]), samples);
}

// A write waiting without end for room in a full writer history (a reader that acknowledges nothing)
// does not hold Shutdown up: the injection fails and Shutdown goes on.
TEST(Teardown, AnInjectionWaitingForRoomWithoutEndDoesNotHoldShutdownUp) {
    constexpr int kDomain = 60;
    const testsupport::HangWatchdog watchdog(120s, "Shutdown while an injection waits for room");
    setenv("CYCLONEDDS_URI", "<Discovery><LeaseDuration>300s</LeaseDuration></Discovery>", 1);
    PeerProcess stopped({"timeout", "120", "ddsperf", "-i", std::to_string(kDomain), "-n", "16", "sub"});
    unsetenv("CYCLONEDDS_URI");
    ASSERT_TRUE(stopped.Started());
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::FULL_ACTIVE_STATIC, kDomain, kFolder, "Participants::Teardown"));
    engine.Run();
    engine.AddWriter(kTopic, "KeyedSeq", "Qos::BoundedEndless");
    const std::string sample = R"({"SampleData":{"seq":1,"keyval":1,"baggage":[]}})";
    ASSERT_TRUE(Eventually([&] {
        engine.InjectMessage(kWriter, sample, true, false, false);
        std::this_thread::sleep_for(20ms);
        return stopped.Output().find("total") != std::string::npos;
    }, 30s)) << stopped.Output();
    stopped.SignalGroup(SIGSTOP);
    auto injecting = std::async(std::launch::async, [&] {
        for (int i = 0; i < 10; ++i) engine.InjectMessage(kWriter, sample, true, false, false);
    });
    ASSERT_EQ(injecting.wait_for(1s), std::future_status::timeout) << "no write waited for room";
    const double seconds = SecondsOf([&] { engine.Shutdown(); });
    stopped.SignalGroup(SIGCONT);
    EXPECT_LT(seconds, 5.0) << "Shutdown waited for the injection";
    EXPECT_THROW(injecting.get(), std::exception);
}

}  // namespace
}  // namespace activetest
