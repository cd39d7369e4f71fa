// A listener whose OnUserDataJson only counts, in C++ and in Python (the module's EngineListener
// subclass), on the same recording in one run: RECORD_DISSECTION with JSON output, one blocking
// DissectRecordingFile, 1 and 4 worker threads. The recording is the ddsperf fixture's frames repeated
// to about 100,000 user samples. Prints each side's samples per second (best of the repeats), Python's
// rate as a share of C++'s with 1 thread, and each side's 4 threads against its 1 thread. Also Python's
// rate with 1 thread in a child forked while the parent's engine threads ran callbacks, against one
// forked while the parent was idle.
// The Python side runs in a child process, started for each repeat: bench/python_listener_rate.py under
// the module's interpreter.
//
// Usage: bench_python_listener [repeats] [samples]   (defaults: 3 repeats, 100000 samples)

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FixtureEngine.h"
#include "Velorin/Tessalink.h"
#include "passive/support/RepeatedRecording.h"

namespace {

const std::string kFixture = kTraffic + "/ddsperf-keyedseq.pcap";
const std::vector<std::uint32_t> kThreads = {1, 4};

class CountingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string&) override { samples.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<std::uint64_t> samples{0};
};

struct Rate {
    std::uint64_t samples = 0;
    double perSecond = 0;
};

Rate DissectInCpp(const std::string& recording, std::uint32_t threads) {
    CountingListener listener;
    Velorin::Tessalink engine;
    RunWithJsonListener(engine, FixtureConfiguration(Velorin::EngineOperationMode::RECORD_DISSECTION, threads), listener);
    const auto start = std::chrono::steady_clock::now();
    engine.DissectRecordingFile(recording, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    engine.Shutdown();
    const std::uint64_t samples = listener.samples.load();
    return {samples, static_cast<double>(samples) / seconds};
}

// One run per thread count and per fork case; the child prints "<threads or case> <samples> <samples per
// second>" for each.
std::map<std::string, Rate> DissectInPython(const std::string& recording, const std::string& logFolder) {
    std::string command = "PYTHONPATH='" VT_PYTHON_MODULE_DIR "' '" VT_PYTHON_EXECUTABLE "' '" VT_BENCH_SOURCE_DIR
                          "/python_listener_rate.py' '" +
                          recording + "' '" + kTraffic + "/types' '" + logFolder + "'";
    for (const std::uint32_t threads : kThreads) command += " " + std::to_string(threads);
    std::fflush(stdout);
    FILE* child = popen(command.c_str(), "r");
    if (!child) throw std::runtime_error("cannot start " + command);
    std::map<std::string, Rate> rates;
    char label[32] = {};
    unsigned long long samples = 0;
    double perSecond = 0;
    while (std::fscanf(child, "%31s %llu %lf", label, &samples, &perSecond) == 3) {
        rates[label] = {samples, perSecond};
    }
    if (pclose(child) != 0) throw std::runtime_error("the Python side failed: " + command);
    return rates;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::uint64_t wanted = argc > 2 ? std::stoull(argv[2]) : 100000;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("vt-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    try {
        Velorin::FactoryConfiguration factory;
        factory.loggerConfiguration.verbosity = Velorin::error;
        factory.loggerConfiguration.path = folder.string();
        Velorin::Tessalink::SetFactoryConfiguration(factory);

        const std::string once = (folder / "once.pcap").string();
        const std::string recording = (folder / "recording.pcap").string();
        repeated_recording::Write({kFixture}, once, 1);
        const std::uint64_t perCopy = DissectInCpp(once, 1).samples;
        const std::uint64_t bytesPerCopy = std::filesystem::file_size(once) - 24;
        const std::uint64_t copies = std::max<std::uint64_t>(1, (wanted + perCopy - 1) / perCopy);
        repeated_recording::Write({kFixture}, recording, (copies - 1) * bytesPerCopy + 1);
        std::printf("%llu user samples (%llu copies of the ddsperf fixture), best of %d runs; load average %s\n",
                    static_cast<unsigned long long>(copies * perCopy), static_cast<unsigned long long>(copies),
                    repeats, LoadAverage().c_str());

        // The sides take turns, so that a change in the machine's load between runs touches both alike.
        std::map<std::string, Rate> cpp;
        std::map<std::string, Rate> python;
        const auto keepBest = [](Rate& best, const Rate& rate) {
            if (rate.perSecond > best.perSecond) best = rate;
        };
        for (int run = 0; run < repeats; ++run) {
            for (const std::uint32_t threads : kThreads) {
                keepBest(cpp[std::to_string(threads)], DissectInCpp(recording, threads));
            }
            for (const auto& [label, rate] : DissectInPython(recording, folder.string())) keepBest(python[label], rate);
        }

        const auto rate = [](const std::map<std::string, Rate>& rates, const std::string& key) {
            const auto found = rates.find(key);
            return found == rates.end() ? Rate{} : found->second;
        };
        const auto line = [&](const char* side, const std::map<std::string, Rate>& rates, const std::string& key,
                              const std::string& what) {
            const Rate result = rate(rates, key);
            std::printf("  %s %-28s %9llu samples %10.0f samples/s%s\n", side, what.c_str(),
                        static_cast<unsigned long long>(result.samples), result.perSecond,
                        result.samples == copies * perCopy ? "" : "  (not every sample)");
        };
        for (const std::uint32_t threads : kThreads) {
            const std::string what = std::to_string(threads) + (threads == 1 ? " worker thread" : " worker threads");
            line("C++   ", cpp, std::to_string(threads), what);
            line("Python", python, std::to_string(threads), what);
        }
        line("Python", python, "forked-idle", "1 thread, forked while idle");
        line("Python", python, "forked-busy", "1 thread, forked in callbacks");
        std::printf("  Python / C++, 1 worker thread:  %.3f (goal at least 0.333)\n", rate(python, "1").perSecond / rate(cpp, "1").perSecond);
        std::printf("  Python / C++, 4 worker threads: %.3f\n", rate(python, "4").perSecond / rate(cpp, "4").perSecond);
        std::printf("  4 threads / 1 thread: C++ %.2fx, Python %.2fx (goal at least 1)\n", rate(cpp, "4").perSecond / rate(cpp, "1").perSecond,
                    rate(python, "4").perSecond / rate(python, "1").perSecond);
        std::printf("  forked in callbacks / forked while idle, Python: %.3f (goal at least 0.5)\n",
                    rate(python, "forked-busy").perSecond / rate(python, "forked-idle").perSecond);
        std::printf("load average at end %s\n", LoadAverage().c_str());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_python_listener: %s\n", failure.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
