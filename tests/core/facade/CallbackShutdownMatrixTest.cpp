// Every facade call made from inside each kind of listener callback while a host thread calls
// Shutdown, in every mode that delivers samples here: recordings (RECORD_DISSECTION,
// TYPE_INTROSPECTION), live capture on the namespace's loopback while Cyclone DDS's ddsperf publishes
// (PASSIVE_DYNAMIC_MONITORING), and the active modes fed by a second engine that injects. Nothing hangs
// (a watchdog ends the process) or crashes; every call the callback makes either does what it did
// before Shutdown began or is refused with the error of a call on a shut-down object; the callback's
// calls are over within 2 s of Shutdown, and Shutdown ends.

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FacadeTestSupport.h"
#include "Velorin/EngineListenerEventsOptions.h"
#include "active/ActiveEngine.h"
#include "passive/engine/PassiveEngine.h"
#include "passive/support/RepeatedRecording.h"
#include "support/PeerProcess.h"
#include "support/HangWatchdog.h"

namespace facadetest {
namespace {

using namespace std::chrono_literals;
using Velorin::Tessalink;
using testsupport::HangWatchdog;

const std::string kMonitorFolder = std::string(VT_SOURCE_DIR) + "/tests/active/data/monitor";
const std::string kTraffic = std::string(VT_FIXTURES_DIR) + "/traffic";
const std::string kSmallRecording = kTraffic + "/fastdds-basic.pcap";
const std::string kTrack = R"({"SampleData":{"id":1,"speed":50,"label":"x"}})";
const std::string kNote = R"({"SampleData":{"text":"from a callback"}})";
constexpr auto kLimit = 60s;
// How long the calls made alongside Shutdown may take; Shutdown itself, on a loaded machine, longer.
constexpr auto kShutdownBound = 2s;
constexpr auto kShutdownLooseBound = 10s;

class MatrixEnvironment : public testing::Environment {
public:
    void SetUp() override {
        folder = testlog::MakeTempFolder();
        Velorin::FactoryConfiguration configuration;
        configuration.loggerConfiguration.verbosity = Velorin::warning;
        configuration.loggerConfiguration.path = folder.string();
        Tessalink::SetFactoryConfiguration(configuration);
        InstallActiveEngine();
        InstallPassiveEngine();
        recording = (folder / "large.pcap").string();
        repeated_recording::Write({kTraffic + "/ddsperf-keyedseq.pcap", kTraffic + "/cyclone-rich.pcap"}, recording,
                                  8u << 20);
    }
    static inline std::filesystem::path folder;
    static inline std::string recording;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new MatrixEnvironment);

enum class Traffic { Recording, Live, Injector };

struct Kind {
    const char* name;
    std::uint32_t flag;
};

const Kind kUserJson{"UserJson", Velorin::ON_USER_DATA_JSON};
const Kind kUserMap{"UserMap", Velorin::ON_USER_DATA_MAP};
const Kind kUserNotification{"UserNotification", Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION};
const Kind kDiscoveryJson{"DiscoveryJson", Velorin::ON_DISCOVERY_DATA_JSON};
const Kind kDiscoveryMap{"DiscoveryMap", Velorin::ON_DISCOVERY_DATA_MAP};
const Kind kDiscoveryNotification{"DiscoveryNotification", Velorin::ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION};

struct ModeCase {
    const char* name;
    EngineOperationMode mode;
    Traffic traffic;
    std::vector<Kind> kinds;
    // Each case has domains of its own: participants of tests running at the same time in other
    // namespaces still share the host's shared-memory transport.
    std::int32_t firstDomain = 0;
};

void PrintTo(const ModeCase& mode, std::ostream* out) { *out << mode.name; }

Velorin::EngineConfiguration ConfigurationOf(const ModeCase& mode, std::int32_t domainId) {
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = mode.mode;
    configuration.enableJsonOutput = true;
    configuration.enableMapOutput = true;
    configuration.threadPoolSize = 2;
    if (mode.traffic == Traffic::Injector) {
        configuration.ddsConfigurationFilesPath = {kMonitorFolder};
        configuration.domainId = domainId;
        configuration.domainParticipantName = "Participants::Monitor";
    } else {
        configuration.ddsConfigurationFilesPath = {kTraffic + "/types"};
        configuration.monitoredInterfaceName = "lo";
    }
    return configuration;
}

// One facade call as a callback makes it.
struct Call {
    const char* name;
    std::function<void()> make;
};

std::vector<Call> EveryCall(Tessalink& engine, Velorin::EngineListener* listener,
                            const Velorin::EngineConfiguration& configuration, std::uint32_t kinds) {
    return {
        {"Init", [&engine, configuration] { engine.Init(configuration); }},
        {"Run", [&engine] { engine.Run(); }},
        {"BindListener", [&engine, listener, kinds] { engine.BindListener(listener, kinds); }},
        {"SetQueuedMessageKind", [&engine, kinds] { engine.SetQueuedMessageKind(kinds); }},
        {"UnbindListener", [&engine] { engine.UnbindListener(); }},
        {"Shutdown", [&engine] { engine.Shutdown(); }},
        {"OperationMode", [&engine] { engine.OperationMode(); }},
        {"InjectMessage(json)", [&engine] { engine.InjectMessage("Pub::NoteWriter", kNote, true, true, false); }},
        {"InjectMessage(map)",
         [&engine] { engine.InjectMessage("Pub::NoteWriter", {{"SampleData.text", "map"}}, true, true, false); }},
        {"DissectRecordingFile(non-blocking)", [&engine] { engine.DissectRecordingFile(kSmallRecording, false); }},
        {"DissectRecordingFile(blocking)", [&engine] { engine.DissectRecordingFile(kSmallRecording, true); }},
        {"AddReader", [&engine] { engine.AddReader("Notes", "Act::Note", "", ""); }},
        {"UpdateReaderFilter", [&engine] { engine.UpdateReaderFilter("FastTracks", "speed > 1"); }},
        {"RemoveReader", [&engine] { engine.RemoveReader("Notes"); }},
        {"AddWriter", [&engine] { engine.AddWriter("Notes", "Act::Note", ""); }},
        {"AddWriterDiscoveryData",
         [&engine] { engine.AddWriterDiscoveryData("0110c038a72424f7340a1eb000000b02", "Declared", "KeyedSeq"); }},
        {"GetDiscoveredWritersInfo", [&engine] { engine.GetDiscoveredWritersInfo(); }},
        {"GetNextDissectedSample", [&engine] { engine.GetNextDissectedSample(); }},
        {"GetTypesBasicInfo", [&engine] { engine.GetTypesBasicInfo(); }},
        {"GetWritersInfo", [&engine] { engine.GetWritersInfo(); }},
        {"GetReadersInfo", [&engine] { engine.GetReadersInfo(); }},
        {"IntrospectType", [&engine] { engine.IntrospectType("Act::Track"); }},
    };
}

// On its first callback of the kind under test, makes every call once (what each call does before
// Shutdown), lets the host shut down, and makes every call again and again until each is refused as
// after Shutdown. Other callbacks return at once.
class CallingListener : public Velorin::EngineListener {
public:
    void Arm(Tessalink& armedEngine, std::uint32_t kind, std::vector<Call> everyCall) {
        engine = &armedEngine;
        armedKind = kind;
        calls = std::move(everyCall);
    }

    void OnUserDataJson(const std::string&) override { Hit(Velorin::ON_USER_DATA_JSON); }
    void OnUserDataMap(const std::map<std::string, std::string>&) override { Hit(Velorin::ON_USER_DATA_MAP); }
    void OnUserDataAvailableNotification() override { Hit(Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION); }
    void OnDiscoveryDataJson(const std::string&) override { Hit(Velorin::ON_DISCOVERY_DATA_JSON); }
    void OnDiscoveryDataMap(const std::map<std::string, std::string>&) override {
        Hit(Velorin::ON_DISCOVERY_DATA_MAP);
    }
    void OnDiscoveryDataAvailableNotification() override {
        Hit(Velorin::ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION);
    }

    // What each call did before Shutdown began, in EveryCall's order.
    std::vector<std::string> before;
    std::atomic<bool> entered{false};
    std::atomic<bool> calling{false};
    std::atomic<bool> finished{false};
    std::chrono::steady_clock::time_point finishedAt;
    // Outcomes that were neither the call's own before Shutdown nor the shut-down refusal.
    std::vector<std::string> unexpected;

private:
    void Hit(std::uint32_t kind) {
        if (kind != armedKind || entered.exchange(true)) return;
        for (const Call& call : calls) before.push_back(Outcome(call.make));
        calling = true;
        // Shutdown closes the object to calls; one more round after that shows each call refused. (A
        // callback's own Shutdown stays refused as inside a delivery, as it was before.)
        for (bool closed = false, last = false; !last;) {
            last = closed;
            closed = Outcome([&] { engine->OperationMode(); }) == kNoEngine;
            for (std::size_t i = 0; i < calls.size(); ++i) {
                const std::string outcome = Outcome(calls[i].make);
                const bool stillRefusedInside = std::string(calls[i].name) == "Shutdown";
                if (outcome != kNoEngine && (outcome != before[i] || (last && !stillRefusedInside))) {
                    unexpected.push_back(std::string(calls[i].name) + ": " + outcome + " (before: " + before[i] + ")");
                }
            }
        }
        finishedAt = std::chrono::steady_clock::now();
        finished = true;
    }

    Tessalink* engine = nullptr;
    std::uint32_t armedKind = 0;
    std::vector<Call> calls;
};

// A second engine that writes Act::Track samples on FastTracks until it is dropped.
class Injector {
public:
    explicit Injector(std::int32_t domainId) {
        Velorin::EngineConfiguration configuration;
        configuration.engineOperationMode = EngineOperationMode::MESSAGE_INJECTION;
        configuration.ddsConfigurationFilesPath = {kMonitorFolder};
        configuration.domainId = domainId;
        configuration.domainParticipantName = "Participants::Monitor";
        engine.Init(configuration);
        engine.Run();
        engine.AddWriter("FastTracks", "Act::Track", "Qos::Reliable");
        writing = std::thread([this] {
            while (!stop.load()) {
                Outcome([&] { engine.InjectMessage("FastTracks_DW", kTrack, true, true, false); });
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~Injector() {
        stop = true;
        writing.join();
        engine.Shutdown();
    }

private:
    Tessalink engine;
    std::atomic<bool> stop{false};
    std::thread writing;
};

bool CanCaptureOnLoopback() {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create("lo", error);
    if (!handle) return false;
    const int status = pcap_activate(handle);
    pcap_close(handle);
    return status >= 0;
}

class CallbackShutdownMatrix : public testing::TestWithParam<ModeCase> {};

TEST_P(CallbackShutdownMatrix, EveryCallFromEveryCallbackKindWhileShutdownRuns) {
    const ModeCase& mode = GetParam();
    if (mode.traffic == Traffic::Live) {
        if (!CanCaptureOnLoopback()) GTEST_SKIP() << "live capture on lo needs CAP_NET_RAW";
        if (std::system("command -v ddsperf >/dev/null 2>&1") != 0) GTEST_SKIP() << "ddsperf is not installed";
    }
    std::int32_t domainId = mode.firstDomain;
    for (const Kind& kind : mode.kinds) {
        SCOPED_TRACE(std::string(mode.name) + " " + kind.name);
        const Velorin::EngineConfiguration configuration = ConfigurationOf(mode, ++domainId);
        CallingListener listener;
        auto engine = std::make_unique<Tessalink>();
        listener.Arm(*engine, kind.flag, EveryCall(*engine, &listener, configuration, kind.flag));
        engine->Init(configuration);
        engine->BindListener(&listener, kind.flag);
        engine->Run();

        std::optional<Injector> injector;
        std::vector<std::unique_ptr<testsupport::PeerProcess>> peers;
        // A recording is dissected by a host thread's blocking call, which Shutdown ends.
        std::string hostCall = "ok";
        std::thread host;
        if (mode.traffic == Traffic::Recording) {
            host = std::thread([&] {
                hostCall = Outcome([&] { engine->DissectRecordingFile(MatrixEnvironment::recording, true); });
            });
        }
        // Peers that publish: a second engine, or ddsperf for live capture.
        const auto startPeers = [&] {
            injector.reset();
            peers.clear();
            if (mode.traffic == Traffic::Injector) {
                injector.emplace(domainId);
            } else if (mode.traffic == Traffic::Live) {
                peers.push_back(std::make_unique<testsupport::PeerProcess>(
                    std::vector<std::string>{"timeout", "30", "ddsperf", "-D", "30", "sub"}));
                peers.push_back(std::make_unique<testsupport::PeerProcess>(
                    std::vector<std::string>{"timeout", "30", "ddsperf", "-D", "30", "pub", "100Hz", "size", "32"}));
            }
        };
        startPeers();
        {
            HangWatchdog dog(kLimit, std::string("waiting for the first ") + kind.name + " callback of " + mode.name);
            // Now and then on a loaded machine (about one run in ten) the peers never match, with every
            // thread of the engine idle (the static modes' content-filtered reader and a second in-process
            // participant; two ddsperf processes): fresh peers are started.
            for (auto since = std::chrono::steady_clock::now(); !listener.entered.load();) {
                std::this_thread::sleep_for(1ms);
                if (mode.traffic != Traffic::Recording && std::chrono::steady_clock::now() - since > 15s) {
                    std::cerr << mode.name << " " << kind.name << ": no sample in 15 s, new peers" << std::endl;
                    startPeers();
                    since = std::chrono::steady_clock::now();
                }
            }
        }
        {
            HangWatchdog dog(kLimit, std::string("the calls of the first ") + kind.name + " callback of " + mode.name);
            while (!listener.calling.load()) std::this_thread::sleep_for(1ms);
        }

        const auto shutdownBegan = std::chrono::steady_clock::now();
        {
            HangWatchdog dog(kLimit,
                             std::string("Shutdown of ") + mode.name + " while a " + kind.name + " callback calls in");
            engine->Shutdown();
        }
        const auto shutdownEnded = std::chrono::steady_clock::now();
        if (host.joinable()) {
            HangWatchdog dog(kLimit, std::string("the host's blocking dissection in ") + mode.name);
            host.join();
        }
        EXPECT_TRUE(hostCall == "ok" || hostCall == kNoEngine) << hostCall;
        {
            HangWatchdog dog(kLimit, std::string("the calls of a ") + kind.name + " callback of " + mode.name);
            while (!listener.finished.load()) std::this_thread::sleep_for(1ms);
        }
        // The callback's calls are refused as soon as Shutdown has begun. Shutdown itself also deletes
        // the participant and joins the engine's threads, which a loaded machine stretches: it gets a
        // looser bound, and its time is shown.
        EXPECT_LE(listener.finishedAt - shutdownBegan, kShutdownBound);
        EXPECT_LE(shutdownEnded - shutdownBegan, kShutdownLooseBound);
        std::cout << mode.name << " " << kind.name << ": Shutdown took "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(shutdownEnded - shutdownBegan).count()
                  << " ms" << std::endl;
        EXPECT_EQ(listener.unexpected, std::vector<std::string>());
        // The callback did reach the engine before Shutdown: the queries answered.
        EXPECT_EQ(listener.before.at(6), "ok");   // OperationMode
        EXPECT_EQ(listener.before.at(18), "ok");  // GetTypesBasicInfo
        injector.reset();
        peers.clear();
        engine.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Facade, CallbackShutdownMatrix,
    testing::Values(
        ModeCase{"RecordDissection", EngineOperationMode::RECORD_DISSECTION, Traffic::Recording,
                 {kUserJson, kUserMap, kUserNotification, kDiscoveryJson, kDiscoveryMap, kDiscoveryNotification}},
        ModeCase{"TypeIntrospection", EngineOperationMode::TYPE_INTROSPECTION, Traffic::Recording,
                 {kUserJson, kUserMap, kUserNotification, kDiscoveryJson, kDiscoveryMap, kDiscoveryNotification}},
        ModeCase{"PassiveDynamicMonitoring", EngineOperationMode::PASSIVE_DYNAMIC_MONITORING, Traffic::Live,
                 {kUserJson, kUserMap, kUserNotification, kDiscoveryJson, kDiscoveryMap, kDiscoveryNotification}},
        ModeCase{"ActiveStaticMonitoring", EngineOperationMode::ACTIVE_STATIC_MONITORING, Traffic::Injector,
                 {kUserJson, kUserMap, kUserNotification},
                 140},
        ModeCase{"ActiveDynamicMonitoring", EngineOperationMode::ACTIVE_DYNAMIC_MONITORING, Traffic::Injector,
                 {kUserJson, kUserMap, kUserNotification, kDiscoveryJson, kDiscoveryMap, kDiscoveryNotification},
                 150},
        ModeCase{"FullActiveStatic", EngineOperationMode::FULL_ACTIVE_STATIC, Traffic::Injector,
                 {kUserJson, kUserMap, kUserNotification},
                 160}),
    [](const testing::TestParamInfo<ModeCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace facadetest
