// Facade calls on other threads racing Shutdown, and listener callbacks that inject while another
// thread changes the reader or the listener they run for, on the real active and passive engines.
// Every call either completes or raises the error of a call on a shut-down object; nothing crashes,
// hangs or is left behind.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FacadeTestSupport.h"
#include "Velorin/EngineListenerEventsOptions.h"
#include "active/ActiveEngine.h"
#include "middleware/transport/TransportSupport.h"
#include "passive/engine/PassiveEngine.h"
#include "passive/support/RepeatedRecording.h"

namespace facadetest {
namespace {

using namespace std::chrono_literals;
using mw::test::Eventually;
using Velorin::Tessalink;

// Folder of configuration files for both active tests, which pass it through ActiveConfiguration.
const std::string kMonitorFolder = std::string(VT_SOURCE_DIR) + "/tests/active/data/monitor";
const std::string kTraffic = std::string(VT_FIXTURES_DIR) + "/traffic";
const std::string kTrack = R"({"SampleData":{"id":1,"speed":50,"label":"x"}})";
const std::string kNote = R"({"SampleData":{"text":"from a callback"}})";

// Runs once before any suite. It sends the factory's info-level log to a fresh temporary folder
// and installs both engines. RecordingRaces later writes its recording into that same folder.
class RaceEnvironment : public testing::Environment {
public:
    void SetUp() override {
        folder = testlog::MakeTempFolder();
        Velorin::FactoryConfiguration configuration;
        configuration.loggerConfiguration.verbosity = Velorin::info;
        configuration.loggerConfiguration.path = folder.string();
        Tessalink::SetFactoryConfiguration(configuration);
        InstallActiveEngine();
        InstallPassiveEngine();
    }
    static inline std::filesystem::path folder;
};

// The framework takes ownership of the environment and calls its SetUp before the first test runs.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new RaceEnvironment);

// Counts a folder's entries. Used on /proc/self/task for threads and on /proc/self/fd for
// descriptors. The iterator holds a descriptor of its own while it counts, but it does so on every
// call, so before-and-after counts still compare.
std::size_t EntriesOf(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// The outcomes every racing thread saw other than completion or the shut-down error.
class Unexpected {
public:
    // Called from several racing threads at once, so the list is guarded. Only outcomes that are
    // neither "ok" nor the shut-down text are kept.
    void Note(const std::string& what, const std::string& outcome) {
        if (outcome == "ok" || outcome == kNoEngine) return;
        std::lock_guard lock(mutex);
        seen.push_back(what + ": " + outcome);
    }
    std::vector<std::string> Seen() const {
        std::lock_guard lock(mutex);
        return seen;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> seen;
};

// The race tests pass domain 70 or 71, and a pool of two threads.
Velorin::EngineConfiguration ActiveConfiguration(EngineOperationMode mode, std::int32_t domainId) {
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = mode;
    configuration.ddsConfigurationFilesPath = {kMonitorFolder};
    configuration.enableJsonOutput = true;
    configuration.enableMapOutput = true;
    configuration.domainId = domainId;
    configuration.domainParticipantName = "Participants::Monitor";
    configuration.threadPoolSize = 2;
    return configuration;
}

// Twelve cycles, each with three injecting threads and one querying thread running while Shutdown
// comes. Every thread loops until its own call returns the shut-down text, so a thread ends only
// once Shutdown has taken effect for it. Outcome catches only std::runtime_error; any other
// exception leaves its thread and ends the process.
TEST(FacadeRaces, InjectingAndQueryingThreadsRacingShutdown) {
    Unexpected unexpected;
    for (int cycle = 0; cycle < 12; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        Tessalink engine;
        engine.Init(ActiveConfiguration(EngineOperationMode::FULL_ACTIVE_STATIC, 70));
        engine.Run();
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int injector = 0; injector < 3; ++injector) {
            threads.emplace_back([&] {
                ++started;
                for (std::string outcome; outcome != kNoEngine;) {
                    outcome = Outcome([&] { engine.InjectMessage("Pub::NoteWriter", kNote, true, true, false); });
                    unexpected.Note("InjectMessage", outcome);
                }
            });
        }
        threads.emplace_back([&] {
            ++started;
            for (std::string outcome; outcome != kNoEngine;) {
                outcome = Outcome([&] {
                    engine.OperationMode();
                    engine.GetWritersInfo();
                    engine.GetTypesBasicInfo();
                    engine.GetNextDissectedSample();
                    engine.IntrospectType("Act::Track");
                });
                unexpected.Note("queries", outcome);
            }
        });
        while (started.load() < 4) std::this_thread::yield();
        // The delay grows with the cycle, from 0 ms in cycle 0 to 33 ms in cycle 11, so Shutdown
        // lands at different points of the calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle * 3));
        engine.Shutdown();
        for (auto& thread : threads) thread.join();
        // After the join, a further call must still be refused.
        EXPECT_EQ(Outcome([&] { engine.InjectMessage("Pub::NoteWriter", kNote, true, true, false); }), kNoEngine);
    }
    EXPECT_EQ(unexpected.Seen(), std::vector<std::string>());
}

// A recording large enough that its dissection is still going when Shutdown comes.
class RecordingRaces : public testing::TestWithParam<bool> {
protected:
    // Joins the two fixture recordings into one file under the environment's folder, passing a
    // size of 24u << 20, which is 24 MiB.
    static void SetUpTestSuite() {
        recording = RaceEnvironment::folder / "large.pcap";
        repeated_recording::Write({kTraffic + "/fastdds-basic.pcap", kTraffic + "/cyclone-rich.pcap"},
                                  recording.string(), 24u << 20);
    }

    // One engine: Init, Run, a dissection started on another thread, Shutdown after the delay.
    static void Cycle(bool blocking, std::chrono::microseconds delay, Unexpected& unexpected) {
        Velorin::EngineConfiguration configuration;
        configuration.engineOperationMode = EngineOperationMode::RECORD_DISSECTION;
        configuration.threadPoolSize = 2;
        configuration.ddsConfigurationFilesPath = {kTraffic + "/types"};
        configuration.enableJsonOutput = true;
        Tessalink engine;
        engine.Init(configuration);
        engine.Run();
        // The thread holds the engine by reference, so the join below must come before the engine
        // leaves scope.
        std::thread dissection([&] {
            unexpected.Note("DissectRecordingFile",
                            Outcome([&] { engine.DissectRecordingFile(recording.string(), blocking); }));
        });
        std::this_thread::sleep_for(delay);
        engine.Shutdown();
        dissection.join();
    }

    static inline std::filesystem::path recording;
};

TEST_P(RecordingRaces, ShutdownRacingTheStartOfADissectionLeavesNoThreadOrFile) {
    const bool blocking = GetParam();
    Unexpected unexpected;
    // The first engine of the process may start what stays for its life.
    Cycle(blocking, 0us, unexpected);
    const std::size_t threads = EntriesOf("/proc/self/task");
    const std::size_t descriptors = EntriesOf("/proc/self/fd");
    // Three rounds of 13 delays make 39 cycles. The delays run from 0 to 50 ms, so Shutdown falls
    // at many points from the start of the dissection onward.
    for (int round = 0; round < 3; ++round) {
        for (const std::chrono::microseconds delay :
             {0us, 50us, 100us, 200us, 400us, 700us, 1000us, 2000us, 5000us, 10000us, 20000us, 35000us, 50000us}) {
            SCOPED_TRACE("delay " + std::to_string(delay.count()) + " us");
            Cycle(blocking, delay, unexpected);
        }
    }
    EXPECT_EQ(unexpected.Seen(), std::vector<std::string>());
    // Equal counts mean each cycle ended every thread and closed every descriptor it opened.
    EXPECT_EQ(EntriesOf("/proc/self/task"), threads);
    EXPECT_EQ(EntriesOf("/proc/self/fd"), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Facade, RecordingRaces, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Blocking" : "NonBlocking";
                         });

// A listener whose first sample's callback waits until the change is under way, then injects.
class InjectingListener : public Velorin::EngineListener {
public:
    explicit InjectingListener(Tessalink& injectingEngine) : engine(injectingEngine) {}

    void OnUserDataJson(const std::string& /*json*/) override {
        // Only the first callback waits and injects. Later ones return at once, which keeps the
        // promise from being set twice.
        if (entered.exchange(true)) return;
        while (!changeStarted.load()) std::this_thread::sleep_for(1ms);
        // Time for the change to reach the point where it waits for this callback.
        std::this_thread::sleep_for(300ms);
        // The injection's outcome reaches the test through the promise, and injection.get() blocks
        // until it is set.
        injection.set_value(Outcome([&] { engine.InjectMessage("Pub::NoteWriter", kNote, true, true, false); }));
    }

    Tessalink& engine;
    std::atomic<bool> entered{false};
    std::atomic<bool> changeStarted{false};
    std::promise<std::string> injection;
};

struct Change {
    const char* name;
    std::function<void(Tessalink&)> run;
    // Whether the callback's injection may be refused as after Shutdown.
    bool shutsDown;
};

void PrintTo(const Change& change, std::ostream* out) {
    *out << change.name;
}

class CallbackRaces : public testing::TestWithParam<Change> {};

// The first sample's callback is held until a change begins on another thread, then injects. The
// change must end "ok" within 60 s. The injection must be "ok", or, for Shutdown only, may also be
// the shut-down text.
TEST_P(CallbackRaces, ACallbackThatInjectsDoesNotHoldUpTheChange) {
    const Change& change = GetParam();
    auto engine = std::make_unique<Tessalink>();
    InjectingListener listener(*engine);
    engine->Init(ActiveConfiguration(EngineOperationMode::FULL_ACTIVE_STATIC, 71));
    engine->BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine->Run();
    engine->AddWriter("FastTracks", "Act::Track", "Qos::Reliable");
    // Injects again on each try until a sample has reached the callback, which is then waiting for
    // the change.
    ASSERT_TRUE(Eventually([&] {
        engine->InjectMessage("FastTracks_DW", kTrack, true, true, false);
        return listener.entered.load();
    }));

    // Taken before the change starts, since the callback may set the value at any time after that.
    std::future<std::string> injection = listener.injection.get_future();
    std::packaged_task<std::string()> task([&] {
        listener.changeStarted = true;
        return Outcome([&] { change.run(*engine); });
    });
    std::future<std::string> changed = task.get_future();
    std::thread changer(std::move(task));
    // If the change has not returned, the thread cannot be joined, and a joinable std::thread
    // would terminate the process on destruction. std::_Exit ends it at once without running
    // destructors.
    if (changed.wait_for(60s) != std::future_status::ready) {
        // Both threads wait for each other: nothing can end them, so the process ends here.
        std::cerr << change.name << " still waits for the injecting callback after 60 s: deadlock" << std::endl;
        std::_Exit(EXIT_FAILURE);
    }
    changer.join();
    EXPECT_EQ(changed.get(), "ok");
    const std::string injected = injection.get();
    if (change.shutsDown) {
        EXPECT_TRUE(injected == "ok" || injected == kNoEngine) << injected;
    } else {
        EXPECT_EQ(injected, "ok");
    }
    // Locals are destroyed in reverse order, which would destroy the listener first. Resetting
    // here destroys the engine while its bound listener still exists.
    engine.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Facade, CallbackRaces,
    testing::Values(Change{"RemoveReader", [](Tessalink& e) { e.RemoveReader("FastTracks"); }, false},
                    Change{"UnbindListener", [](Tessalink& e) { e.UnbindListener(); }, false},
                    Change{"BindListener", [](Tessalink& e) { e.BindListener(nullptr, 0); }, false},
                    Change{"UpdateReaderFilter", [](Tessalink& e) { e.UpdateReaderFilter("FastTracks", "speed > 40"); },
                           false},
                    Change{"Shutdown", [](Tessalink& e) { e.Shutdown(); }, true}),
    [](const testing::TestParamInfo<Change>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace facadetest
