// RECORD_DISSECTION of a recording of at least 1 GB made from the real frames of the traffic
// fixtures, next to tshark on the same traffic, in one run: user samples per second and peak RSS of
// our engine (thread-pool sizes 1, 2, 4 and 8, with a listener that receives every sample's JSON
// text) and of `tshark -T json` and `tshark -T fields -e rtps.sm.seqNumber` (which decode no user
// field). tshark runs on a slice of the same frames when the whole file would take too long.
//
// Usage: bench_record_dissection [megabytes] [slice-megabytes] [folder]
//   defaults: 1024 MB recording, 64 MB slice for tshark, the system's temporary folder.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Velorin/Tessalink.h"
#include "passive/engine/PassiveEngine.h"
#include "passive/support/RepeatedRecording.h"

namespace {

const std::string kTraffic = std::string(VT_FIXTURES_DIR) + "/traffic";
const std::vector<std::string> kSources = {kTraffic + "/ddsperf-keyedseq.pcap", kTraffic + "/cyclone-rich.pcap",
                                           kTraffic + "/fastdds-basic.pcap", kTraffic + "/ipv4-fragments.pcap"};

class CountingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override {
        bytes.fetch_add(json.size(), std::memory_order_relaxed);
        samples.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<std::uint64_t> samples{0};
    std::atomic<std::uint64_t> bytes{0};
};

// Peak resident set of this process in kB since the last reset.
long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Result {
    std::uint64_t samples = 0;
    double seconds = 0;
    long peakRssKb = 0;
};

Result Dissect(const std::string& recording, std::uint32_t threads) {
    ResetPeakRss();
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = Velorin::EngineOperationMode::RECORD_DISSECTION;
    configuration.threadPoolSize = threads;
    configuration.ddsConfigurationFilesPath = {kTraffic + "/types"};
    configuration.enableJsonOutput = true;
    CountingListener listener;
    Velorin::Tessalink engine;
    engine.Init(configuration);
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    const auto start = std::chrono::steady_clock::now();
    engine.DissectRecordingFile(recording, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    engine.Shutdown();
    return {listener.samples.load(), seconds, PeakRssKb()};
}

// Runs a command with its output discarded; seconds and the child's peak RSS.
Result RunChild(const std::vector<std::string>& arguments) {
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", arguments[0].c_str(), status);
    }
    return {0, seconds, usage.ru_maxrss};
}

void Print(const char* name, const Result& result) {
    std::printf("%-42s %12llu samples %9.2f s %12.0f samples/s  peak RSS %7.1f MB\n", name,
                static_cast<unsigned long long>(result.samples), result.seconds,
                static_cast<double>(result.samples) / result.seconds, static_cast<double>(result.peakRssKb) / 1024.0);
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 1024;
    const std::uint64_t sliceMegabytes = argc > 2 ? std::stoull(argv[2]) : 64;
    const std::filesystem::path base = argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path();
    const std::filesystem::path folder = base / ("vt-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    try {
        Velorin::FactoryConfiguration factory;
        factory.loggerConfiguration.verbosity = Velorin::error;
        factory.loggerConfiguration.path = folder.string();
        Velorin::Tessalink::SetFactoryConfiguration(factory);
        InstallPassiveEngine();

        const std::string recording = (folder / "large.pcap").string();
        const std::string slice = (folder / "slice.pcap").string();
        const std::string once = (folder / "once.pcap").string();
        const std::uint64_t copies = repeated_recording::Write(kSources, recording, megabytes << 20);
        const std::uint64_t sliceCopies = repeated_recording::Write(kSources, slice, sliceMegabytes << 20);
        repeated_recording::Write(kSources, once, 1);
        std::printf("recording: %.1f MB (%llu copies of the fixtures); tshark slice: %.1f MB (%llu copies)\n",
                    static_cast<double>(std::filesystem::file_size(recording)) / 1048576.0,
                    static_cast<unsigned long long>(copies),
                    static_cast<double>(std::filesystem::file_size(slice)) / 1048576.0,
                    static_cast<unsigned long long>(sliceCopies));
        // User samples in one copy of the fixtures, to count tshark's rate on the slice.
        const std::uint64_t perCopy = Dissect(once, 1).samples;

        double best = 0;
        for (const std::uint32_t threads : {1u, 2u, 4u, 8u}) {
            const Result result = Dissect(recording, threads);
            const std::string name = "ours, RECORD_DISSECTION, " + std::to_string(threads) + " threads";
            Print(name.c_str(), result);
            if (result.samples != copies * perCopy) {
                std::printf("  expected %llu samples\n", static_cast<unsigned long long>(copies * perCopy));
            }
            best = std::max(best, static_cast<double>(result.samples) / result.seconds);
        }
        Result json = RunChild({"tshark", "-r", slice, "-T", "json"});
        json.samples = sliceCopies * perCopy;
        Print("tshark -T json (slice)", json);
        Result fields = RunChild({"tshark", "-r", slice, "-T", "fields", "-e", "rtps.sm.seqNumber"});
        fields.samples = sliceCopies * perCopy;
        Print("tshark -T fields -e rtps.sm.seqNumber (slice)", fields);
        const double jsonRate = static_cast<double>(json.samples) / json.seconds;
        const double fieldsRate = static_cast<double>(fields.samples) / fields.seconds;
        std::printf("best of ours / tshark -T json: %.1fx; / tshark -T fields: %.1fx\n", best / jsonRate,
                    best / fieldsRate);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_record_dissection: %s\n", failure.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
