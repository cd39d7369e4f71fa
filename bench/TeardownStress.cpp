// The active engine torn down while everything runs at once: one FULL_ACTIVE_STATIC engine with 2 pool
// threads feeds its own readers through reliable keep-all writers added with AddWriter. Two threads inject
// without pause, the JSON listener injects from every callback, four threads remove and re-add a filtered
// reader of one topic, one changes its filter, one unbinds and rebinds the listener and one queries. Each
// cycle ends with Shutdown while all of that goes on. For each cycle it prints how long Shutdown took, the
// samples the listener received and the injections made, with the load average, and at the end the
// process's peak RSS. A Shutdown that has not returned after the watchdog's time ends the run with its
// figure.
//
// Starts DDS participants: run it inside a loopback-only network namespace. With LD_LIBRARY_PATH it runs
// an earlier build's library just as well (the program uses the public interface only).
//   bench_teardown_stress [CYCLES] [SECONDS_PER_CYCLE] [WATCHDOG_SECONDS]

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Velorin/EngineListenerEventsOptions.h"
#include "Velorin/Tessalink.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kFolder = std::string(VT_BENCH_DATA_DIR) + "/teardown";
const std::string kChurned = "NotesA";
const std::string kSteady = "NotesB";
const std::string kType = "Stress::Note";
const std::string kProfile = "Qos::Reliable";

std::string Note(int id, int round) {
    return R"({"SampleData":{"id":)" + std::to_string(id) + R"(,"round":)" + std::to_string(round) +
           R"(,"text":"injected"}})";
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " " + five;
}

// Every sample received makes one injection into the writer of the other topic.
class InjectingListener : public Velorin::EngineListener {
public:
    explicit InjectingListener(Velorin::Tessalink& engine) : engine_(engine) {}

    void OnUserDataJson(const std::string& json) override {
        ++received;
        const bool churned = json.find("\"topic_name\":\"" + kChurned + "\"") != std::string::npos;
        try {
            engine_.InjectMessage(churned ? writerB : writerA, Note(static_cast<int>(received % 64), 1), true, false,
                                  false);
        } catch (const std::exception&) {
            // Refused during Shutdown.
        }
    }

    std::string writerA;
    std::string writerB;
    std::atomic<long> received{0};

private:
    Velorin::Tessalink& engine_;
};

struct CycleResult {
    double shutdownSeconds = 0;
    long received = 0;
    long injected = 0;
};

CycleResult Cycle(int domain, std::chrono::seconds length, std::chrono::seconds watchdogTime) {
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = Velorin::EngineOperationMode::FULL_ACTIVE_STATIC;
    configuration.ddsConfigurationFilesPath = {kFolder};
    configuration.enableJsonOutput = true;
    configuration.domainId = domain;
    configuration.domainParticipantName = "Participants::Teardown";
    configuration.threadPoolSize = 2;

    Velorin::Tessalink engine;
    InjectingListener listener(engine);
    engine.Init(configuration);
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    engine.AddWriter(kChurned, kType, kProfile);
    engine.AddWriter(kSteady, kType, kProfile);
    // Writers added at run time go by their topic's name.
    listener.writerA = kChurned + "_DW";
    listener.writerB = kSteady + "_DW";
    engine.AddReader(kChurned, kType, kProfile, "id >= 0");
    engine.AddReader(kSteady, kType, kProfile, "");

    std::atomic<bool> running{true};
    std::atomic<long> injected{0};
    std::vector<std::thread> threads;
    const auto quietly = [](auto&& call) {
        try {
            call();
        } catch (const std::exception&) {
            // Refusals of racing changes, and every call once Shutdown has begun.
        }
    };
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            int round = 0;
            while (running.load()) {
                quietly([&] {
                    engine.InjectMessage(t == 0 ? listener.writerA : listener.writerB, Note(round % 64, round), true,
                                         false, false);
                    ++injected;
                });
                ++round;
            }
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (running.load()) {
                quietly([&] { engine.RemoveReader(kChurned); });
                quietly([&] { engine.AddReader(kChurned, kType, kProfile, "id >= 0"); });
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    threads.emplace_back([&] {
        int n = 0;
        while (running.load()) {
            quietly([&] { engine.UpdateReaderFilter(kChurned, "id >= " + std::to_string(n++ % 8)); });
            std::this_thread::sleep_for(5ms);
        }
    });
    threads.emplace_back([&] {
        while (running.load()) {
            quietly([&] { engine.UnbindListener(); });
            std::this_thread::sleep_for(1ms);
            quietly([&] { engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON); });
            std::this_thread::sleep_for(20ms);
        }
    });
    threads.emplace_back([&] {
        while (running.load()) {
            quietly([&] {
                engine.GetReadersInfo();
                engine.GetWritersInfo();
                engine.GetTypesBasicInfo();
            });
            std::this_thread::sleep_for(5ms);
        }
    });

    std::this_thread::sleep_for(length);
    CycleResult result;
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        const auto end = Clock::now() + watchdogTime;
        while (!returned.load() && Clock::now() < end) std::this_thread::sleep_for(10ms);
        if (returned.load()) return;
        std::printf("  Shutdown had not returned after %lld s: stopping the run (received %ld, injected %ld)\n",
                    static_cast<long long>(watchdogTime.count()), listener.received.load(), injected.load());
        std::fflush(stdout);
        std::_Exit(3);
    });
    const auto start = Clock::now();
    engine.Shutdown();
    result.shutdownSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    returned = true;
    watchdog.join();
    running = false;
    for (auto& thread : threads) thread.join();
    result.received = listener.received.load();
    result.injected = injected.load();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 6;
    const auto length = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 20);
    const auto watchdog = std::chrono::seconds(argc > 3 ? std::atoi(argv[3]) : 60);
    const auto logs = std::filesystem::temp_directory_path() / ("vt-teardown-stress-" + std::to_string(getpid()));
    std::filesystem::create_directories(logs);
    Velorin::FactoryConfiguration factory;
    factory.loggerConfiguration.path = logs.string();
    factory.loggerConfiguration.verbosity = Velorin::warning;
    Velorin::Tessalink::SetFactoryConfiguration(factory);
    std::printf("library %s, %d cycles of %lld s\n", Velorin::Tessalink::Version().c_str(), cycles,
                static_cast<long long>(length.count()));
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const std::string load = LoadAverage();
        const CycleResult result = Cycle(91, length, watchdog);
        std::printf("cycle %d: Shutdown %.3f s, received %ld, injected by the host threads %ld (load %s)\n", cycle,
                    result.shutdownSeconds, result.received, result.injected, load.c_str());
        std::fflush(stdout);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %ld MB\n", usage.ru_maxrss / 1024);
    std::filesystem::remove_all(logs);
    return 0;
}
