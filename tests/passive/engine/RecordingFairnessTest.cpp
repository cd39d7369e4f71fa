// Small recordings dissected by blocking calls beside a large one that keeps the workers busy with
// slow callbacks: the recordings share the workers, so each small call returns with its own samples
// delivered long before the large one is through, also when the large one's first callbacks stall
// the pipeline for seconds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/facade/FacadeTestSupport.h"
#include "passive/engine/RecordingTestSupport.h"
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

}  // namespace
