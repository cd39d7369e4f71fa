// Shutdown during a recording whose listener is slow: the samples still queued are dropped, the
// callbacks in progress finish, and Shutdown returns soon after the slowest of them.

#include <gtest/gtest.h>

#include <chrono>

#include "passive/engine/RecordingTestSupport.h"
#include "passive/support/SlowListener.h"
#include "support/HangWatchdog.h"

namespace {

using namespace std::chrono_literals;
using slowlistener::SlowListener;
using testsupport::HangWatchdog;

// 120 samples: at 50 ms each, delivering them all takes seconds on any number of threads.
const std::string kRecording = recordingtest::Recording("ddsperf-keyedseq");
constexpr std::size_t kSamples = 120;
constexpr auto kCallbackTime = 50ms;

class ShutdownWithSlowCallbacks : public testing::TestWithParam<std::uint32_t> {};

TEST_P(ShutdownWithSlowCallbacks, StartsNoQueuedCallbackAndReturnsAfterThoseInProgress) {
    InstallPassiveEngine();
    SlowListener listener(kCallbackTime);
    Velorin::Tessalink engine;
    engine.Init(recordingtest::RecordingConfiguration(GetParam()));
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    engine.DissectRecordingFile(kRecording, false);
    ASSERT_TRUE(listener.WaitForFirst(60s));

    const auto began = SlowListener::Clock::now();
    {
        HangWatchdog dog(60s, "Shutdown with slow callbacks");
        engine.Shutdown();
    }
    const auto took = SlowListener::Clock::now() - began;
    EXPECT_EQ(listener.StartedAfter(began + slowlistener::kLetInMargin), 0u)
        << listener.Started() << " of " << kSamples << " callbacks started";
    EXPECT_LT(took, kCallbackTime + 1s) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_LT(listener.Started(), kSamples);
}

INSTANTIATE_TEST_SUITE_P(Threads, ShutdownWithSlowCallbacks, testing::Values(1u, 4u),
                         [](const auto& param) { return "threads_" + std::to_string(param.param); });

}  // namespace
