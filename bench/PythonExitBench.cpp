// Interpreter exit with many busy engines, through the Python module: a child process under the module's
// interpreter (tests/python/busy_engines_at_exit.py) makes N engines in RECORD_DISSECTION with 4 workers,
// each dissecting the same recording of about 100,000 of ddsperf's KeyedSeq samples with Python callbacks
// of 0.2 ms of work, and ends its main thread with status 3. Timed from the main thread's end to the
// process's end, next to the same N engines idle (running, dissecting nothing), in turns; prints the
// minimum, median and maximum of each, busy against idle, and the callbacks that started once the module's
// exit hook had begun. Given folders of earlier builds' modules, runs each of them in turn with this build's.
//
// Usage: bench_python_exit [repeats] [engines...] [module folder...]
//        (defaults: 3 repeats, 50 and 250 engines)

#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "passive/support/RepeatedRecording.h"

namespace {

const std::string kFixture = VT_FIXTURES_DIR "/traffic/ddsperf-keyedseq.pcap";
// About 100,000 user samples: far more than the callbacks of any number of engines get through.
constexpr std::uint64_t kCopies = 833;

struct Exit {
    double seconds = 0;
    long late = -1;
};

// One child: the seconds from its "exiting" line to its end, and its late callbacks.
Exit TimeExit(const std::string& module, const std::string& recording, int engines, bool busy) {
    const std::string command = "PYTHONPATH='" + module + ":" VT_PYTHON_TESTS_DIR "' VT_FIXTURES_DIR='" VT_FIXTURES_DIR
                                "' '" VT_PYTHON_EXECUTABLE "' '" VT_PYTHON_TESTS_DIR "/busy_engines_at_exit.py' '" +
                                recording + "' ddsperf-keyedseq " + std::to_string(engines) + (busy ? "" : " idle");
    std::fflush(stdout);
    FILE* child = popen(command.c_str(), "r");
    if (!child) throw std::runtime_error("cannot start " + command);
    Exit result;
    std::chrono::steady_clock::time_point exiting{};
    char line[256];
    while (std::fgets(line, sizeof line, child)) {
        if (std::strncmp(line, "exiting", 7) == 0) exiting = std::chrono::steady_clock::now();
        if (std::strncmp(line, "late ", 5) == 0) result.late = std::strtol(line + 5, nullptr, 10);
    }
    const int status = pclose(child);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - exiting).count();
    if (exiting == std::chrono::steady_clock::time_point{} || !WIFEXITED(status) || WEXITSTATUS(status) != 3) {
        throw std::runtime_error("the child did not exit with its status 3: " + command);
    }
    return result;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Spread {
    double minimum = 0, median = 0, maximum = 0;
};

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char* argv[]) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<int> counts;
    std::vector<std::string> modules = {VT_PYTHON_MODULE_DIR};
    for (int i = 2; i < argc; ++i) {
        if (std::isdigit(static_cast<unsigned char>(argv[i][0]))) {
            counts.push_back(std::max(1, std::atoi(argv[i])));
        } else {
            modules.push_back(std::filesystem::absolute(argv[i]).string());
        }
    }
    if (counts.empty()) counts = {50, 250};
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("vt-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    try {
        const std::string recording = (folder / "recording.pcap").string();
        repeated_recording::Write({kFixture}, recording, kCopies * (std::filesystem::file_size(kFixture) - 24));
        std::printf("interpreter exit with N engines (RECORD_DISSECTION, 4 workers, 0.2 ms Python callbacks, %llu copies "
                    "of the ddsperf fixture), busy and idle in turns, %d runs each; load average %s\n",
                    static_cast<unsigned long long>(kCopies), repeats, LoadAverage().c_str());
        std::printf("  %-40s  %7s  %-26s  %-26s  %9s  %13s  %s\n", "module", "engines", "busy exit s (min med max)",
                    "idle exit s (min med max)", "busy/idle", "ms an engine", "late callbacks (most)");
        for (const int engines : counts) {
            std::vector<std::vector<double>> busy(modules.size()), idle(modules.size());
            std::vector<long> late(modules.size(), 0);
            for (int run = 0; run < repeats; ++run) {
                for (std::size_t m = 0; m < modules.size(); ++m) {
                    const Exit busyExit = TimeExit(modules[m], recording, engines, true);
                    busy[m].push_back(busyExit.seconds);
                    late[m] = std::max(late[m], busyExit.late);
                    idle[m].push_back(TimeExit(modules[m], recording, engines, false).seconds);
                }
            }
            for (std::size_t m = 0; m < modules.size(); ++m) {
                const Spread b = SpreadOf(busy[m]), i = SpreadOf(idle[m]);
                std::printf("  %-40s  %7d  %7.2f %7.2f %7.2f    %7.2f %7.2f %7.2f    %9.2f  %13.1f  %ld\n",
                            modules[m].c_str(), engines, b.minimum, b.median, b.maximum, i.minimum, i.median, i.maximum,
                            b.median / i.median, 1000 * b.median / engines, late[m]);
            }
        }
        std::printf("load average at end %s\n", LoadAverage().c_str());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_python_exit: %s\n", failure.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
