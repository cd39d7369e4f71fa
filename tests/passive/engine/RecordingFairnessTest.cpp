// Small recordings dissected by blocking calls beside a large one that keeps the workers busy with
// slow callbacks: the recordings share the workers, so each small call returns with its own samples
// delivered long before the large one is through, also when the large one's first callbacks stall
// the pipeline for seconds, at every number of workers and whatever the small one holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "core/facade/FacadeTestSupport.h"
#include "passive/engine/RecordingTestSupport.h"
#include "passive/support/FixtureRtps.h"
#include "passive/support/RepeatedRecording.h"
#include "support/HangWatchdog.h"

namespace {

using namespace std::chrono_literals;
using facadetest::kNoEngine;
using facadetest::Outcome;
using testsupport::HangWatchdog;

const std::string kLargeTopic = "DDSPerfRDataKS";
// The small recordings: one of Fast DDS, one of Cyclone DDS.
const char* const kSmall[] = {"fastdds-basic", "cyclone-rich"};
constexpr auto kLimit = 120s;

// Counts samples per topic; the large recording's callbacks sleep: the first few for long, to stall
// the pipeline, then a little each, so that the workers are busy with it throughout.
class SlowLargeListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& text) override {
        const std::string topic = recordingtest::Topic(nlohmann::json::parse(text));
        if (topic == kLargeTopic) {
            const auto number = large.fetch_add(1);
            std::this_thread::sleep_for(number < 4 ? 1500ms : 2ms);
            return;
        }
        std::lock_guard lock(mutex);
        ++small[topic];
    }
    std::size_t Large() const { return large.load(); }
    std::size_t Small() {
        std::lock_guard lock(mutex);
        std::size_t total = 0;
        for (const auto& [topic, count] : small) total += count;
        return total;
    }

private:
    std::atomic<std::size_t> large{0};
    std::mutex mutex;
    std::map<std::string, std::size_t> small;
};

TEST(RecordingFairness, SmallBlockingRecordingsReturnLongBeforeTheLargeOneBesideThemIsThrough) {
    const std::filesystem::path folder = testlog::MakeTempFolder();
    const std::string large = (folder / "large.pcap").string();
    // About 60,000 samples: half a minute of 2 ms callbacks on 4 workers.
    const std::uint64_t copies = repeated_recording::Write({recordingtest::Recording("ddsperf-keyedseq")}, large, 12u << 20);
    const std::size_t samplesLarge = copies * 120;
    // What the small recordings deliver alone.
    std::size_t samplesSmall = 0;
    for (const std::string name : kSmall) {
        recordingtest::RunningEngine alone(4, Velorin::ON_USER_DATA_JSON);
        alone.engine.DissectRecordingFile(recordingtest::Recording(name), true);
        samplesSmall += alone.listener.UserCount();
    }
    ASSERT_GT(samplesSmall, 20u);

    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        SlowLargeListener listener;
        Velorin::Tessalink engine;
        InstallPassiveEngine();
        engine.Init(recordingtest::RecordingConfiguration(4));
        engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
        engine.Run();
        ASSERT_EQ(Outcome([&] { engine.DissectRecordingFile(large, false); }), "ok");
        // Both small calls start with the large one, whose first callbacks stall the workers.

        std::map<std::string, std::string> outcomes;
        std::map<std::string, std::size_t> largeAtReturn;
        std::mutex results;
        {
            HangWatchdog dog(kLimit, "small blocking dissections beside a large recording");
            std::vector<std::thread> calls;
            for (const std::string name : kSmall) {
                calls.emplace_back([&, name] {
                    const std::string outcome =
                        Outcome([&] { engine.DissectRecordingFile(recordingtest::Recording(name), true); });
                    const std::size_t largeNow = listener.Large();
                    std::lock_guard lock(results);
                    outcomes[name] = outcome;
                    largeAtReturn[name] = largeNow;
                });
            }
            for (auto& call : calls) call.join();
        }
        const std::size_t smallDelivered = listener.Small();
        for (const std::string name : kSmall) {
            SCOPED_TRACE(name);
            EXPECT_EQ(outcomes[name], "ok");
            // Generous: a fair share lets through a few thousand of the large one's samples first;
            // waiting behind the whole of it lets through all of them.
            EXPECT_LT(largeAtReturn[name], samplesLarge / 2) << "the call waited for the large recording";
        }
        EXPECT_EQ(smallDelivered, samplesSmall) << "a blocking call returned before its samples were delivered";
        {
            HangWatchdog dog(kLimit, "Shutdown during the large recording");
            engine.Shutdown();
        }
    }
    std::filesystem::remove_all(folder);
}

// What the small recording beside the large one holds: the announcements of a recording and
// nothing else, samples of other types, or samples of the large one's own type, which queue behind
// its backlog.
enum class SmallHolds { kAnnouncementsOnly, kOtherTypes, kTheLargeOnesType };
const char* const kHoldsNames[] = {"AnnouncementsOnly", "OtherTypes", "TheLargeOnesType"};

// Every user sample takes 100 us of its worker; those of the large recording are counted.
class SteadyListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& text) override {
        if (text.find(kLargeTopic) != std::string::npos) {
            large.fetch_add(1);
        } else {
            other.fetch_add(1);
        }
        std::this_thread::sleep_for(100us);
    }
    void OnDiscoveryDataJson(const std::string& /*text*/) override {}

    std::atomic<std::size_t> large{0};
    std::atomic<std::size_t> other{0};
};

class SmallBesideLarge : public testing::TestWithParam<std::tuple<SmallHolds, std::uint32_t /*threads*/>> {
protected:
    // One large recording for every case: about 100,000 samples of one writer, announced once at its
    // beginning, as a long capture of one application holds them.
    static void SetUpTestSuite() {
        folder = testlog::MakeTempFolder();
        const auto split = testrtps::WithoutUserData("ddsperf-keyedseq.pcap");
        const auto carriesUserData = [&](const testpcap::Frame& frame) {
            const auto message = FramePipeline().Process(frame.bytes, std::make_shared<FrameRecords>());
            return message && std::any_of(split.userData.begin(), split.userData.end(), [&](const auto& data) {
                       return *data.message->payload == *message->payload;
                   });
        };
        std::vector<testpcap::Frame> userData;
        for (auto& frame : testpcap::ReadFrames(testpcap::Fixture("ddsperf-keyedseq.pcap"))) {
            if (carriesUserData(frame)) userData.push_back(std::move(frame));
        }
        const std::string samples = (folder / "samples.pcap").string();
        testpcap::WriteFrames(samples, userData);
        large = (folder / "large.pcap").string();
        samplesLarge = repeated_recording::Write({samples}, large, 16u << 20, split.frames) * split.userData.size();
        announcements = (folder / "announcements.pcap").string();
        testpcap::WriteFrames(announcements, testrtps::WithoutUserData("cyclone-rich.pcap").frames);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    static std::string SmallRecording(SmallHolds holds) {
        switch (holds) {
        case SmallHolds::kAnnouncementsOnly: return announcements;
        case SmallHolds::kOtherTypes: return recordingtest::Recording("cyclone-rich");
        case SmallHolds::kTheLargeOnesType: break;
        }
        return recordingtest::Recording("ddsperf-keyedseq");
    }

    static inline std::filesystem::path folder;
    static inline std::string large;
    static inline std::string announcements;
    static inline std::size_t samplesLarge = 0;
};

TEST_P(SmallBesideLarge, TheSmallCallReturnsBeforeHalfOfTheLargeOneIsDelivered) {
    const auto [holds, threads] = GetParam();
    // What the small recording delivers alone.
    std::size_t samplesSmall = 0;
    {
        recordingtest::RunningEngine alone(threads);
        alone.engine.DissectRecordingFile(SmallRecording(holds), true);
        samplesSmall = alone.listener.UserCount();
    }

    SteadyListener listener;
    Velorin::Tessalink engine;
    InstallPassiveEngine();
    engine.Init(recordingtest::RecordingConfiguration(threads));
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_DISCOVERY_DATA_JSON);
    engine.Run();
    std::string largeOutcome;
    std::thread largeCall([&] { largeOutcome = Outcome([&] { engine.DissectRecordingFile(large, true); }); });
    // The small call starts once the large one's backlog is there.
    const auto begun = std::chrono::steady_clock::now() + kLimit;
    while (listener.large.load() < 100 && std::chrono::steady_clock::now() < begun) std::this_thread::sleep_for(1ms);

    std::string smallOutcome;
    std::size_t largeAtReturn = 0;
    std::size_t otherAtReturn = 0;
    {
        HangWatchdog dog(kLimit, "a small blocking dissection beside a large one");
        const auto start = std::chrono::steady_clock::now();
        smallOutcome = Outcome([&] { engine.DissectRecordingFile(SmallRecording(holds), true); });
        largeAtReturn = listener.large.load();
        otherAtReturn = listener.other.load();
        std::cout << "the small call took " << (std::chrono::steady_clock::now() - start) / 1ms << " ms; "
                  << largeAtReturn << " of the large recording's " << samplesLarge << " samples were delivered\n";
    }
    {
        HangWatchdog dog(kLimit, "Shutdown during the large recording");
        engine.Shutdown();
        largeCall.join();
    }
    EXPECT_EQ(smallOutcome, "ok");
    EXPECT_TRUE(largeOutcome == "ok" || largeOutcome == kNoEngine) << largeOutcome;
    // The large one's samples come at a steady pace: half of them is half of its call's time.
    EXPECT_LT(largeAtReturn, samplesLarge / 2) << "the small call waited for the large recording";
    if (holds == SmallHolds::kOtherTypes) {
        EXPECT_EQ(otherAtReturn, samplesSmall) << "the small call returned before its samples were delivered";
    }
}

INSTANTIATE_TEST_SUITE_P(
    HoldsAndThreads, SmallBesideLarge,
    testing::Combine(testing::Values(SmallHolds::kAnnouncementsOnly, SmallHolds::kOtherTypes,
                                     SmallHolds::kTheLargeOnesType),
                     testing::Values(1u, 2u, 4u, 8u)),
    [](const testing::TestParamInfo<SmallBesideLarge::ParamType>& param) {
        return std::string(kHoldsNames[static_cast<int>(std::get<0>(param.param))]) + "_Threads" +
               std::to_string(std::get<1>(param.param));
    });

}  // namespace
