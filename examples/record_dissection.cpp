// Dissects a pcap recording of DDS traffic with the type files of a folder (RECORD_DISSECTION) and
// prints one JSON line per user sample and per discovery sample (participants, writers, readers) to
// stdout, then a one-line summary to stderr. The engine log goes to the log folder (default: the
// system's temporary folder), at warning level.
//
// Usage: record_dissection <recording.pcap> <type-folder> [threads] [log-folder]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "Velorin/Tessalink.h"

namespace {

class PrintingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override {
        Print(json);
        ++userSamples;
    }
    void OnDiscoveryDataJson(const std::string& json) override {
        Print(json);
        ++discoverySamples;
    }

    std::atomic<std::uint64_t> userSamples{0};
    std::atomic<std::uint64_t> discoverySamples{0};

private:
    // Samples arrive on the engine's worker threads.
    void Print(const std::string& json) {
        const std::lock_guard lock(output);
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fputc('\n', stdout);
    }

    std::mutex output;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3 || argc > 5) {
        std::cerr << "usage: " << argv[0] << " <recording.pcap> <type-folder> [threads] [log-folder]\n";
        return 2;
    }
    try {
        Velorin::FactoryConfiguration factory;
        factory.loggerConfiguration.verbosity = Velorin::warning;
        factory.loggerConfiguration.path =
            argc == 5 ? std::string(argv[4]) : std::filesystem::temp_directory_path().string();
        Velorin::Tessalink::SetFactoryConfiguration(factory);

        Velorin::EngineConfiguration configuration;
        configuration.engineOperationMode = Velorin::EngineOperationMode::RECORD_DISSECTION;
        configuration.threadPoolSize = argc >= 4 ? static_cast<std::uint32_t>(std::stoul(argv[3])) : 1;
        configuration.ddsConfigurationFilesPath = {argv[2]};
        configuration.enableJsonOutput = true;

        PrintingListener listener;
        Velorin::Tessalink engine;
        engine.Init(configuration);
        engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_DISCOVERY_DATA_JSON);
        engine.Run();
        const auto start = std::chrono::steady_clock::now();
        engine.DissectRecordingFile(argv[1], true);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        engine.Shutdown();
        std::fflush(stdout);
        std::cerr << "samples: " << listener.userSamples << ", discovery samples: " << listener.discoverySamples
                  << ", seconds: " << elapsed.count() << '\n';
        Velorin::Tessalink::FinalizeFactory();
    } catch (const std::exception& failure) {
        std::cerr << "record_dissection: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
