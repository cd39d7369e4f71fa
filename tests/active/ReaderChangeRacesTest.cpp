// Reader changes of one topic made on several threads at once while a Fast DDS peer writes on it and
// the listener callbacks of its samples inject: every change ends, every callback's injection is
// made, and the topic can be monitored again afterwards. A hang fails with the threads' stacks.

#include <gmock/gmock.h>

#include <iostream>
#include <set>
#include <thread>

#include "ActiveTestSupport.h"
#include "middleware/cdr/Cdr.h"
#include "support/HangWatchdog.h"

namespace activetest {
namespace {

const std::string kFolder = kDataDir + "/monitor";
const std::string kTopic = "Churn";
const std::string kNote = R"({"SampleData":{"text":"from a callback"}})";

// Each sample's callback stays a moment, so that reader changes meet callbacks in progress, then
// injects (which takes the engine lock shared).
class InjectingListener : public Velorin::EngineListener {
public:
    explicit InjectingListener(Velorin::Tessalink& injectingEngine) : engine(injectingEngine) {}

    void OnUserDataJson(const std::string& /*json*/) override {
        std::this_thread::sleep_for(2ms);
        try {
            engine.InjectMessage("Pub::NoteWriter", kNote, true, true, false);
            ++injected;
        } catch (const std::exception& failure) {
            std::lock_guard lock(mutex);
            failures.insert(failure.what());
        }
    }

    std::set<std::string> Failures() const {
        std::lock_guard lock(mutex);
        return failures;
    }

    Velorin::Tessalink& engine;
    std::atomic<int> injected{0};

private:
    mutable std::mutex mutex;
    std::set<std::string> failures;
};

// The outcome of one change: "ok" or the error's text.
template <class Change>
std::string Outcome(Change&& change) {
    try {
        change();
        return "ok";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

// The refusals a change may meet when another thread changed the topic first.
bool ExpectedRefusal(const std::string& outcome) {
    return outcome.find("already exists") != std::string::npos ||
           outcome.find("No reader found for topic " + kTopic) != std::string::npos;
}

TEST(ReaderChangeRaces, ChangesOfOneTopicWhileItsCallbacksInjectAllEnd) {
    constexpr std::int32_t kDomain = 73;
    Velorin::Tessalink engine;
    InjectingListener listener(engine);
    engine.Init(ConfigurationFor(EngineOperationMode::FULL_ACTIVE_STATIC, kDomain, kFolder));
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();

    Peer peer(kDomain, kFolder + "/1_types.xml");
    auto writer = peer.Writer(kTopic, "Act::Track");
    mw::DynamicData track(peer.Type("Act::Track"));
    track.SetInt32("id", 1);
    track.SetInt32("speed", 50);
    const auto sample = mw::ToCdrBuffer(track, mw::Encoding{mw::CdrVersion::XCDR1, true}, mw::CdrOptions{4});
    std::atomic<bool> writing{true};
    std::thread peerWriter([&] {
        while (writing.load()) {
            writer->Write(sample);
            std::this_thread::sleep_for(1ms);
        }
    });
    const struct StopWriting {
        std::atomic<bool>& writing;
        std::thread& peerWriter;
        ~StopWriting() {
            writing = false;
            if (peerWriter.joinable()) peerWriter.join();
        }
    } stopWriting{writing, peerWriter};
    // The topic's reader is added (again) and receives what the peer writes.
    const auto monitor = [&] {
        Outcome([&] { engine.RemoveReader(kTopic); });
        engine.AddReader(kTopic, "Act::Track", "Qos::Reliable", "");
        const int before = listener.injected.load();
        // The new reader receives once it and the peer's writer have discovered each other, after hundreds
        // of readers were added and removed. The wait only guards against a hang.
        if (Eventually([&] { return listener.injected.load() > before; }, 90s)) return true;
        std::cout << "the reader matched " << writer->MatchedReaders() << " writer(s) but received nothing in 90 s"
                  << std::endl;
        return false;
    };
    ASSERT_TRUE(monitor()) << "no sample reached the listener; refusals: "
                           << testing::PrintToString(listener.Failures());

    std::mutex outcomesMutex;
    std::set<std::string> unexpected;
    std::atomic<int> added{0};
    std::atomic<int> removed{0};
    const int injectedBefore = listener.injected.load();
    {
        testsupport::HangWatchdog watchdog(60s, "AddReader/RemoveReader of one topic racing injecting callbacks");
        const auto end = std::chrono::steady_clock::now() + 4s;
        std::vector<std::thread> changers;
        for (int thread = 0; thread < 3; ++thread) {
            changers.emplace_back([&] {
                const auto note = [&](const std::string& outcome, std::atomic<int>& done) {
                    if (outcome == "ok") {
                        ++done;
                    } else if (!ExpectedRefusal(outcome)) {
                        std::lock_guard lock(outcomesMutex);
                        unexpected.insert(outcome);
                    }
                };
                while (std::chrono::steady_clock::now() < end) {
                    note(Outcome([&] { engine.AddReader(kTopic, "Act::Track", "Qos::Reliable", ""); }), added);
                    std::this_thread::sleep_for(3ms);
                    note(Outcome([&] { engine.RemoveReader(kTopic); }), removed);
                }
            });
        }
        for (auto& changer : changers) changer.join();
    }
    std::cout << added.load() << " readers added and " << removed.load() << " removed, "
              << listener.injected.load() << " injections from callbacks" << std::endl;
    EXPECT_GT(added.load(), 0);
    EXPECT_GT(listener.injected.load(), injectedBefore) << "no callback ran during the changes";
    EXPECT_GT(removed.load(), 0);
    EXPECT_EQ(unexpected, std::set<std::string>());

    // The topic is monitored again once a reader of it is added.
    EXPECT_TRUE(monitor());
    writing = false;
    peerWriter.join();
    // Callbacks that run into Shutdown are refused as after it; those before it must all have injected.
    EXPECT_EQ(listener.Failures(), std::set<std::string>());
    {
        testsupport::HangWatchdog watchdog(60s, "Shutdown after the reader changes");
        engine.Shutdown();
    }
}

}  // namespace
}  // namespace activetest
