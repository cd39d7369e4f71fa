// What Python listener callbacks leave behind, past the release's rounds at each callback's end, through the
// module: a child process under the module's interpreter (tests/python/leftover_chains.py) dissects a
// recording of ddsperf's KeyedSeq samples (RECORD_DISSECTION, 2 workers) with a listener whose callbacks leave
// nothing, or leave a 20-deep chain (a threading.local value whose finalizer stores the next level, 200 bytes
// a level) in every callback or every 100th. Prints, for each, the seconds until the dissection has ended, the
// RSS and the levels alive after 10,000, 100,000 and all callbacks, and the seconds from the main thread's end
// to the process's end; then each chain-leaving listener against the one that leaves nothing (RSS and exit
// more). Given folders of earlier builds' modules, runs each of them in turn with this build's, round by round.
//
// Usage: bench_python_leftovers [repeats] [callbacks] [module folder...]   (defaults: 3 repeats, 1000000)

#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "passive/support/RepeatedRecording.h"

namespace {

const std::string kFixture = VT_FIXTURES_DIR "/traffic/ddsperf-keyedseq.pcap";
constexpr std::uint64_t kSamplesPerCopy = 120;
// Callbacks leaving nothing, a chain every callback, a chain every 100th.
const std::vector<int> kEvery = {0, 1, 100};

struct Run {
    // Checkpoint (callbacks) -> RSS in MiB and levels alive there; the last is after the dissection.
    std::map<long, double> rss;
    std::map<long, double> alive;
    // From the child's start to the dissection's end, and from its main thread's end to its end.
    double dissectionSeconds = 0;
    double exitSeconds = 0;
};

Run RunChild(const std::string& module, const std::string& recording, int every, long callbacks) {
    const std::string command = "PYTHONPATH='" + module + ":" VT_PYTHON_TESTS_DIR "' VT_FIXTURES_DIR='" VT_FIXTURES_DIR
                                "' '" VT_PYTHON_EXECUTABLE "' '" VT_PYTHON_TESTS_DIR "/leftover_chains.py' '" +
                                recording + "' ddsperf-keyedseq " + std::to_string(every) + " exit 10000 100000 2>/dev/null";
    std::fflush(stdout);
    const auto started = std::chrono::steady_clock::now();
    FILE* child = popen(command.c_str(), "r");
    if (!child) throw std::runtime_error("cannot start " + command);
    Run run;
    std::chrono::steady_clock::time_point exiting{};
    char line[256];
    while (std::fgets(line, sizeof line, child)) {
        long count = 0, kib = 0, alive = 0;
        if (std::sscanf(line, "at %ld rss %ld alive %ld", &count, &kib, &alive) == 3 ||
            std::sscanf(line, "done %ld rss %ld alive %ld", &count, &kib, &alive) == 3) {
            if (std::strncmp(line, "done", 4) == 0) {
                count = callbacks;
                run.dissectionSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            }
            run.rss[count] = kib / 1024.0;
            run.alive[count] = static_cast<double>(alive);
        }
        if (std::strncmp(line, "exiting", 7) == 0) exiting = std::chrono::steady_clock::now();
    }
    const int status = pclose(child);
    run.exitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - exiting).count();
    if (exiting == std::chrono::steady_clock::time_point{} || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the child failed: " + command);
    }
    return run;
}

std::string Label(int every) {
    return every == 0 ? "nothing" : every == 1 ? "a chain every callback" : "a chain every " + std::to_string(every) + "th";
}

}  // namespace

int main(int argc, char* argv[]) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const long callbacks = argc > 2 ? std::max(100000L, std::atol(argv[2])) : 1000000L;
    std::vector<std::string> modules = {VT_PYTHON_MODULE_DIR};
    for (int i = 3; i < argc; ++i) modules.emplace_back(std::filesystem::absolute(argv[i]).string());
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vt-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    try {
        const std::string recording = (folder / "recording.pcap").string();
        const std::uint64_t copies = (callbacks + kSamplesPerCopy - 1) / kSamplesPerCopy;
        repeated_recording::Write({kFixture}, recording, copies * (std::filesystem::file_size(kFixture) - 24));
        const long total = static_cast<long>(copies * kSamplesPerCopy);
        std::printf("what listener callbacks leave past the release's rounds: %ld callbacks (RECORD_DISSECTION, 2 "
                    "workers), chains of 20 levels of 200 bytes; each module and listener in turns, %d runs each (medians); "
                    "load average %s\n",
                    total, repeats, benchprocess::LoadAverage().c_str());
        // module -> every -> runs
        std::vector<std::map<int, std::vector<Run>>> runs(modules.size());
        for (int round = 0; round < repeats; ++round) {
            for (const int every : kEvery) {
                for (std::size_t m = 0; m < modules.size(); ++m) {
                    runs[m][every].push_back(RunChild(modules[m], recording, every, total));
                }
            }
        }
        const std::vector<long> checkpoints = {10000, 100000, total};
        for (std::size_t m = 0; m < modules.size(); ++m) {
            std::printf("%s\n", modules[m].c_str());
            std::printf("  %-26s  %12s  %-30s  %-30s  %7s  %16s  %14s\n", "callbacks leave", "dissection s",
                        "RSS MiB (10k 100k all)", "levels alive (10k 100k all)", "exit s", "RSS more (all)", "exit more s");
            std::map<int, double> rssAll, exitOf;
            for (const int every : kEvery) {
                std::vector<double> rss[3], alive[3], exits, dissections;
                for (const Run& run : runs[m][every]) {
                    for (int c = 0; c < 3; ++c) {
                        rss[c].push_back(run.rss.count(checkpoints[c]) ? run.rss.at(checkpoints[c]) : 0);
                        alive[c].push_back(run.alive.count(checkpoints[c]) ? run.alive.at(checkpoints[c]) : 0);
                    }
                    exits.push_back(run.exitSeconds);
                    dissections.push_back(run.dissectionSeconds);
                }
                rssAll[every] = benchprocess::Median(rss[2]);
                exitOf[every] = benchprocess::Median(exits);
                std::printf("  %-26s  %12.2f  %8.1f %8.1f %8.1f     %8.0f %8.0f %8.0f     %7.2f  %12.1f MiB  %12.2f\n",
                            Label(every).c_str(), benchprocess::Median(dissections), benchprocess::Median(rss[0]), benchprocess::Median(rss[1]), rssAll[every],
                            benchprocess::Median(alive[0]), benchprocess::Median(alive[1]), benchprocess::Median(alive[2]),
                            exitOf[every], rssAll[every] - rssAll[0], exitOf[every] - exitOf[0]);
            }
        }
        std::printf("load average at end %s\n", benchprocess::LoadAverage().c_str());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_python_leftovers: %s\n", failure.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
