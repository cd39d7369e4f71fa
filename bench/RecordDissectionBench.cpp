// RECORD_DISSECTION of recordings made from the real frames of the traffic fixtures, next to tshark
// on the same file, in one run. Two recordings: every fixture in turn (mixed types, fragments, discovery
// of two vendors) and the ddsperf recording alone (small KeyedSeq samples, where the pipeline's own cost
// dominates). For each: user samples per second and peak RSS of our engine with thread-pool sizes 1, 2,
// 4 and 8 (a listener receives every sample's JSON text), their rate against one thread, and
// `tshark -T json` and `tshark -T fields -e rtps.sm.seqNumber` (which decode no user field) on the first
// frames of the same file when the whole file would take too long. First, how much more work 8 busy
// threads of pure computation do than one on this machine, the ceiling of any rate with 8 threads. Last,
// 200 dissections of a 2 MB recording on one engine, one after the other and all started at once, in a
// process of their own (this program run again with --many=<recording>).
//
// Usage: bench_record_dissection [megabytes] [tshark-megabytes] [folder] [--log-error]
//   defaults: 1024 MB per recording, tshark reads the first 64 MB' worth of frames, the system's
//   temporary folder, the engine log at its default verbosity (--log-error: errors only).

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FixtureEngine.h"
#include "Velorin/Tessalink.h"
#include "passive/engine/PassiveEngine.h"
#include "passive/support/RepeatedRecording.h"

namespace {

struct Source {
    const char* name;
    std::vector<std::string> fixtures;
};

const std::vector<Source> kRecordings = {
    {"every fixture", {kTraffic + "/ddsperf-keyedseq.pcap", kTraffic + "/cyclone-rich.pcap",
                       kTraffic + "/fastdds-basic.pcap", kTraffic + "/ipv4-fragments.pcap"}},
    {"small samples (ddsperf KeyedSeq)", {kTraffic + "/ddsperf-keyedseq.pcap"}},
};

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

// Memory the runs before freed goes back to the system first, so that a run's peak is its own.
void ResetPeakRss() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Result {
    std::uint64_t samples = 0;
    double seconds = 0;
    long peakRssKb = 0;
    double Rate() const { return seconds > 0 ? static_cast<double>(samples) / seconds : 0; }
};

// `times` dissections of the recording on one engine: one after the other, or all started at once
// (a blocking call on a thread of its own for each).
Result Dissect(const std::string& recording, std::uint32_t threads, int times = 1, bool atOnce = false) {
    ResetPeakRss();
    CountingListener listener;
    Velorin::Tessalink engine;
    RunWithJsonListener(engine, FixtureConfiguration(Velorin::EngineOperationMode::RECORD_DISSECTION, threads), listener);
    const auto start = std::chrono::steady_clock::now();
    if (atOnce) {
        std::vector<std::thread> calls;
        for (int i = 0; i < times; ++i) calls.emplace_back([&] { engine.DissectRecordingFile(recording, true); });
        for (auto& call : calls) call.join();
    } else {
        for (int i = 0; i < times; ++i) engine.DissectRecordingFile(recording, true);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    engine.Shutdown();
    return {listener.samples.load(), seconds, PeakRssKb()};
}

// Runs a command, its output discarded unless kept; seconds and the child's peak RSS.
Result RunChild(const std::vector<std::string>& arguments, bool keepOutput = false) {
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (!keepOutput) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
        }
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

void Print(const std::string& name, const Result& result, const std::string& note = {}) {
    std::printf("  %-44s %10llu samples %8.2f s %10.0f samples/s  peak RSS %6.1f MB%s\n", name.c_str(),
                static_cast<unsigned long long>(result.samples), result.seconds, result.Rate(),
                static_cast<double>(result.peakRssKb) / 1024.0, note.c_str());
}

std::uint64_t FramesIn(const std::vector<std::string>& fixtures) {
    std::uint64_t frames = 0;
    for (const auto& fixture : fixtures) frames += testpcap::ReadFrames(fixture).size();
    return frames;
}

// How much more pure computation `threads` busy threads do than one on this machine: the ceiling
// against which the engine's rate with that many threads is read (virtual machines often give far
// less than one core per hardware thread).
double ComputeScaling(unsigned threads) {
    const auto timed = [](unsigned count) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> busy;
        for (unsigned i = 0; i < count; ++i) {
            busy.emplace_back([] {
                volatile std::uint64_t sum = 0;
                for (std::uint64_t n = 0; n < 400'000'000; ++n) sum = sum + n;
            });
        }
        for (auto& thread : busy) thread.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double one = timed(1);
    return threads * one / timed(threads);
}

// The load of the machine while the benchmark runs, printed with the figures.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

constexpr std::string_view kManyOption = "--many=";

// Many dissections of one recording on one engine (a host dissecting files as they come), one after
// the other and all started at once, when their captures wait for room in the same pipeline.
void DissectManyTimes(const std::string& recording) {
    constexpr int kTimes = 200;
    std::printf("\n%d dissections of %.1f MB (small samples) on one engine with 8 threads, in a process of their own\n",
                kTimes, static_cast<double>(std::filesystem::file_size(recording)) / 1048576.0);
    const Result apart = Dissect(recording, 8, kTimes);
    const Result together = Dissect(recording, 8, kTimes, true);
    Print("ours, one after the other", apart);
    char note[64];
    std::snprintf(note, sizeof note, "  %.2fx one after the other", together.Rate() / apart.Rate());
    Print("ours, all started at once", together, note);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> positional;
    bool errorsOnly = false;
    std::string manyRecording;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--log-error") {
            errorsOnly = true;
        } else if (argument.rfind(kManyOption, 0) == 0) {
            manyRecording = argument.substr(kManyOption.size());
        } else {
            positional.push_back(argument);
        }
    }
    const std::uint64_t megabytes = positional.size() > 0 ? std::stoull(positional[0]) : 1024;
    const std::uint64_t tsharkMegabytes = positional.size() > 1 ? std::stoull(positional[1]) : 64;
    const std::filesystem::path base =
        positional.size() > 2 ? std::filesystem::path(positional[2]) : std::filesystem::temp_directory_path();
    const std::filesystem::path folder = base / ("vt-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    try {
        Velorin::FactoryConfiguration factory;
        if (errorsOnly) factory.loggerConfiguration.verbosity = Velorin::error;
        factory.loggerConfiguration.path = folder.string();
        Velorin::Tessalink::SetFactoryConfiguration(factory);
        InstallPassiveEngine();
        if (!manyRecording.empty()) {
            DissectManyTimes(manyRecording);
            std::filesystem::remove_all(folder);
            return 0;
        }
        std::printf("%u hardware threads; engine log %s; load average at start %s\n",
                    std::thread::hardware_concurrency(), errorsOnly ? "at error" : "at its default verbosity",
                    LoadAverage().c_str());
        const double machine = ComputeScaling(8);
        std::printf("this machine: 8 threads of pure computation do %.2fx the work of one\n", machine);

        for (std::size_t index = 0; index < kRecordings.size(); ++index) {
            const Source& source = kRecordings[index];
            const std::string recording = (folder / ("recording-" + std::to_string(index) + ".pcap")).string();
            const std::string once = (folder / ("once-" + std::to_string(index) + ".pcap")).string();
            const std::uint64_t copies = repeated_recording::Write(source.fixtures, recording, megabytes << 20);
            repeated_recording::Write(source.fixtures, once, 1);
            // User samples in one copy of the sources, to count tshark's rate on the first frames.
            const std::uint64_t perCopy = Dissect(once, 1).samples;
            const std::uint64_t bytesPerCopy = std::filesystem::file_size(once) - 24;
            const std::uint64_t tsharkCopies =
                std::min<std::uint64_t>(copies, std::max<std::uint64_t>(1, (tsharkMegabytes << 20) / bytesPerCopy));
            std::printf("\n%s: %.1f MB, %llu copies of %llu user samples\n", source.name,
                        static_cast<double>(std::filesystem::file_size(recording)) / 1048576.0,
                        static_cast<unsigned long long>(copies), static_cast<unsigned long long>(perCopy));

            double oneThread = 0;
            double eightThreads = 0;
            double best = 0;
            for (const std::uint32_t threads : {1u, 2u, 4u, 8u}) {
                const Result result = Dissect(recording, threads);
                if (threads == 1) oneThread = result.Rate();
                if (threads == 8) eightThreads = result.Rate();
                char note[64];
                std::snprintf(note, sizeof note, "  %.2fx 1 thread", oneThread > 0 ? result.Rate() / oneThread : 0.0);
                Print("ours, " + std::to_string(threads) + (threads == 1 ? " thread" : " threads"), result, note);
                if (result.samples != copies * perCopy) {
                    std::printf("    expected %llu samples\n", static_cast<unsigned long long>(copies * perCopy));
                }
                best = std::max(best, result.Rate());
            }
            std::printf("  8 threads / 1 thread: %.2fx (pure computation on this machine: %.2fx)\n",
                        oneThread > 0 ? eightThreads / oneThread : 0.0, machine);
            const std::string frames = std::to_string(tsharkCopies * FramesIn(source.fixtures));
            const std::string part = tsharkCopies < copies ? " (first " + frames + " frames)" : "";
            Result json = RunChild({"tshark", "-r", recording, "-c", frames, "-T", "json"});
            json.samples = tsharkCopies * perCopy;
            Print("tshark -T json" + part, json);
            Result fields = RunChild({"tshark", "-r", recording, "-c", frames, "-T", "fields", "-e", "rtps.sm.seqNumber"});
            fields.samples = tsharkCopies * perCopy;
            Print("tshark -T fields" + part, fields);
            std::printf("  best of ours / tshark -T json: %.1fx; / tshark -T fields: %.1fx\n", best / json.Rate(),
                        best / fields.Rate());
            std::filesystem::remove(recording);
            std::filesystem::remove(once);
        }
        // In a process of their own: their peak RSS is then theirs, not what the engines before them
        // left in this one (pooled blocks kept for reuse, malloc's arenas).
        const std::string small = (folder / "small.pcap").string();
        repeated_recording::Write(kRecordings.back().fixtures, small, 2 << 20);
        std::vector<std::string> many = {"/proc/self/exe", "0", "0", base.string(), std::string(kManyOption) + small};
        if (errorsOnly) many.emplace_back("--log-error");
        RunChild(many, true);
        std::filesystem::remove(small);

        std::printf("\nload average at end %s\n", LoadAverage().c_str());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_record_dissection: %s\n", failure.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
