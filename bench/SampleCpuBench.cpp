// CPU time per user sample of RECORD_DISSECTION through the public interface only, so that the same
// program can be built against an earlier build of the library (bench/compare.sh does). A dissection
// prints the user + system time of the whole process (engine start and end included) and its wall
// time; the caller pins it to cores (taskset) and repeats it in turns with the other build.
//
// Usage: bench_sample_cpu write <recording.pcap> [samples]
//          writes the ddsperf fixture's frames again and again until about `samples` user samples (100000)
//        bench_sample_cpu dissect <recording.pcap> <threads> [recordings-at-once]
//          prints "samples <n> cpu <seconds> wall <seconds>"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FixtureEngine.h"
#include "Velorin/Tessalink.h"
#include "passive/support/RepeatedRecording.h"

namespace {

class CountingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string&) override { samples.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<std::uint64_t> samples{0};
};

// `atOnce` blocking dissections of the recording started together on one engine; the samples delivered.
std::uint64_t Dissect(const std::string& recording, std::uint32_t threads, int atOnce) {
    CountingListener listener;
    Velorin::Tessalink engine;
    RunWithJsonListener(engine, FixtureConfiguration(Velorin::EngineOperationMode::RECORD_DISSECTION, threads), listener);
    std::vector<std::thread> calls;
    for (int i = 0; i < atOnce; ++i) calls.emplace_back([&] { engine.DissectRecordingFile(recording, true); });
    for (auto& call : calls) call.join();
    engine.Shutdown();
    return listener.samples.load();
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "write" && (argc == 3 || argc == 4)) || (mode == "dissect" && (argc == 4 || argc == 5)))) {
        std::fprintf(stderr,
                     "usage: %s write <recording.pcap> [samples]\n"
                     "       %s dissect <recording.pcap> <threads> [recordings-at-once]\n",
                     argv[0], argv[0]);
        return 2;
    }
    try {
        Velorin::FactoryConfiguration factory;
        factory.loggerConfiguration.verbosity = Velorin::error;
        factory.loggerConfiguration.path = std::filesystem::temp_directory_path().string();
        Velorin::Tessalink::SetFactoryConfiguration(factory);
        if (mode == "write") {
            const std::string recording = argv[2];
            const std::string fixture = kTraffic + "/ddsperf-keyedseq.pcap";
            const std::uint64_t wanted = argc == 4 ? std::stoull(argv[3]) : 100000;
            repeated_recording::Write({fixture}, recording, 1);
            const std::uint64_t perCopy = Dissect(recording, 1, 1);
            const std::uint64_t bytesPerCopy = std::filesystem::file_size(recording) - 24;
            const std::uint64_t copies = perCopy == 0 ? 1 : (wanted + perCopy - 1) / perCopy;
            repeated_recording::Write({fixture}, recording, (copies - 1) * bytesPerCopy + 1);
            std::printf("samples %llu\n", static_cast<unsigned long long>(copies * perCopy));
            return 0;
        }
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t samples =
            Dissect(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])), argc == 5 ? std::atoi(argv[4]) : 1);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Velorin::Tessalink::FinalizeFactory();
        std::printf("samples %llu cpu %.4f wall %.4f\n", static_cast<unsigned long long>(samples), CpuSeconds(), wall);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_sample_cpu: %s\n", failure.what());
        return 1;
    }
    return 0;
}
