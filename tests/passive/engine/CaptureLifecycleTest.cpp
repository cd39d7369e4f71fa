// What a recording's capture holds and for how long: termination racing the start of a dissection,
// a dissection asked for after termination, and many recordings dissected on one engine. Counted in
// the process's own threads and open descriptors.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "RecordingTestSupport.h"
#include "passive/support/RepeatedRecording.h"
#include "support/UnderSanitizer.h"

namespace {

using namespace recordingtest;
using namespace std::chrono_literals;

std::size_t Entries(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

std::size_t Threads() { return Entries("/proc/self/task"); }
std::size_t Descriptors() { return Entries("/proc/self/fd"); }

// The count once it equals `expected`, or after 20 s the last one seen: a joined thread leaves
// /proc a moment after its join returns, and a released capture is freed by a pool task.
std::size_t Settled(std::size_t (*count)(), std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::size_t now = count();
    while (now != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        now = count();
    }
    return now;
}

const std::string kRefused = "PassiveEngine::DissectRecordingFile the engine is shutting down";

// "" when the call returned, else its failure.
std::string Outcome(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "";
}

class CaptureLifecycleTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = LogWarningsToTempFolder();
        // Long enough that termination at 50 ms meets the capture still reading.
        medium = (folder / "medium.pcap").string();
        repeated_recording::Write({Recording("ddsperf-keyedseq")}, medium, 100 * 37000);
        // Whatever the first engine sets up once per process is there before anything is counted.
        DirectEngine warmUp(1);
        warmUp.engine->DissectRecordingFile(Recording("ddsperf-keyedseq"), true);
        warmUp.engine->Terminate();
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    static constexpr std::size_t kPerCopy = 120;
    static inline std::filesystem::path folder;
    static inline std::string medium;
};

TEST_F(CaptureLifecycleTest, TerminateRacingTheStartOfADissectionLeavesNothing) {
    for (const bool blocking : {false, true}) {
        for (const int delayUs : {0, 0, 0, 0, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 35000, 50000}) {
            SCOPED_TRACE(testing::Message() << (blocking ? "blocking" : "non-blocking") << ", " << delayUs << " us");
            const std::size_t threadsBefore = Threads();
            const std::size_t descriptorsBefore = Descriptors();
            {
                DirectEngine direct(2);
                std::string outcome = "(not run)";
                std::thread caller(
                    [&] { outcome = Outcome([&] { direct.engine->DissectRecordingFile(medium, blocking); }); });
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                direct.engine->Terminate();
                // A blocking call in progress returns once termination begins.
                caller.join();
                EXPECT_TRUE(outcome.empty() || outcome == kRefused) << outcome;
                // Terminated, with the engine object still there: its pools and every capture are gone.
                EXPECT_EQ(Settled(Threads, threadsBefore), threadsBefore);
                EXPECT_EQ(Settled(Descriptors, descriptorsBefore), descriptorsBefore);
            }
            EXPECT_EQ(Threads(), threadsBefore);
            EXPECT_EQ(Descriptors(), descriptorsBefore);
        }
    }
}

TEST_F(CaptureLifecycleTest, ADissectionAskedForAfterTerminateOpensNothing) {
    for (const bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        DirectEngine direct(2);
        direct.engine->Terminate();
        const std::size_t threadsBefore = Threads();
        const std::size_t descriptorsBefore = Descriptors();
        EXPECT_EQ(Outcome([&] { direct.engine->DissectRecordingFile(Recording("ddsperf-keyedseq"), blocking); }),
                  kRefused);
        // Nothing opened the file or started a capture thread, even for a moment.
        EXPECT_EQ(Threads(), threadsBefore);
        EXPECT_EQ(Descriptors(), descriptorsBefore);
        EXPECT_EQ(direct.listener.UserCount(), 0u);
    }
}

TEST_F(CaptureLifecycleTest, FinishedRecordingsHoldNoDescriptorOrThread) {
    // A sanitizer makes each dissection many times dearer; there fewer calls go through the same release
    // after each one.
    constexpr std::size_t kCalls = testsupport::UnderSanitizer() ? 20 : 200;
    for (const bool blocking : {true, false}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        RunningEngine running(2);
        const std::size_t threadsBefore = Threads();
        const std::size_t descriptorsBefore = Descriptors();
        for (std::size_t call = 1; call <= kCalls; ++call) {
            running.engine.DissectRecordingFile(Recording("ddsperf-keyedseq"), blocking);
            // A blocking call returns after its recording was closed.
            if (blocking) {
                ASSERT_EQ(Descriptors(), descriptorsBefore) << "after call " << call;
            }
            // Nothing else is asked of the engine: a non-blocking call's recording lets go once read.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (running.listener.UserCount() < call * kPerCopy && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            ASSERT_EQ(running.listener.UserCount(), call * kPerCopy);
            ASSERT_EQ(Settled(Descriptors, descriptorsBefore), descriptorsBefore) << "after call " << call;
            ASSERT_EQ(Settled(Threads, threadsBefore), threadsBefore) << "after call " << call;
        }
    }
}

}  // namespace
