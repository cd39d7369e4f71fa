// Monitors a DDS domain in ACTIVE_DYNAMIC_MONITORING: every writer discovered whose type the DDS XML
// files define gets a reader, and every sample (discovery announcements included) is printed as one
// JSON line on standard output. Writers of other types are skipped (the engine log says which).
//
// Usage: dynamic_monitor DOMAIN [SECONDS] [DDS-XML-PATH...]
//   SECONDS   stop after that many seconds (0, the default: run until interrupted)
//   paths     type files and a participant file declaring participant "Participants::Monitor", such as
//             examples/data/dynamic_monitor/2_participant.xml (default: the files in
//             examples/data/dynamic_monitor, which define ddsperf's types)
// The engine log goes to the system's temporary folder.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Velorin/EngineListenerEventsOptions.h"
#include "Velorin/Tessalink.h"

namespace {

std::atomic<bool> stopRequested{false};

void RequestStop(int) {
    stopRequested = true;
}

// Samples arrive on the engine's threads: one line at a time.
class JsonLinePrinter : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override { Print(json); }
    void OnDiscoveryDataJson(const std::string& json) override { Print(json); }

private:
    void Print(const std::string& json) {
        std::lock_guard lock(mutex);
        std::cout << json << '\n' << std::flush;
    }
    std::mutex mutex;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " DOMAIN [SECONDS] [DDS-XML-PATH...]\n";
        return 2;
    }
    try {
        const int domain = std::stoi(argv[1]);
        const int seconds = argc > 2 ? std::stoi(argv[2]) : 0;
        std::vector<std::string> paths(argv + std::min(argc, 3), argv + argc);
        if (paths.empty()) paths = {VT_EXAMPLE_DATA_DIR "/dynamic_monitor"};

        Velorin::FactoryConfiguration factory;
        factory.loggerConfiguration.path = std::filesystem::temp_directory_path().string();
        Velorin::Tessalink::SetFactoryConfiguration(factory);
        Velorin::EngineConfiguration configuration;
        configuration.engineOperationMode = Velorin::EngineOperationMode::ACTIVE_DYNAMIC_MONITORING;
        configuration.ddsConfigurationFilesPath = paths;
        configuration.domainParticipantName = "Participants::Monitor";
        configuration.domainId = domain;
        configuration.enableJsonOutput = true;
        configuration.threadPoolSize = 2;

        JsonLinePrinter printer;
        Velorin::Tessalink engine;
        engine.Init(configuration);
        engine.BindListener(&printer, Velorin::ON_USER_DATA_JSON | Velorin::ON_DISCOVERY_DATA_JSON);
        std::signal(SIGINT, RequestStop);
        std::signal(SIGTERM, RequestStop);
        engine.Run();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!stopRequested && (seconds == 0 || std::chrono::steady_clock::now() < end)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        engine.Shutdown();
        Velorin::Tessalink::FinalizeFactory();
    } catch (const std::exception& failure) {
        std::cerr << "dynamic_monitor: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
