// How soon a blocking dissection stops through the module: a child process under the module's interpreter
// (tests/python/interrupted_dissection.py) dissects a long recording (RECORD_DISSECTION, ddsperf's KeyedSeq
// samples) with Python callbacks that sleep a while, and is stopped 0.2 to 0.3 s after its first sample:
// - sigint: SIGINT while the main thread is in the call; timed until the child writes its KeyboardInterrupt;
// - exit: the main thread ends while a daemon thread is in the call; timed until the process has ended;
// - shutdown: another thread calls Shutdown; timed by the child, from the call to the dissection's return.
// Each case runs busy and, in turns, idle (the same engine dissecting nothing, stopped the same way: what
// the stop costs without a dissection); prints the minimum, median and maximum of each, busy against idle,
// and the goal the module's documentation sets. Given folders of earlier builds' modules, runs each of them
// in turn with this build's.
//
// Usage: bench_python_stop [repeats] [module folder...]   (defaults: 5 repeats)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "passive/support/RepeatedRecording.h"

extern char** environ;

namespace {

const std::string kFixture = VT_FIXTURES_DIR "/traffic/ddsperf-keyedseq.pcap";
// 360,000 samples: far more than any case gets through before it is stopped.
constexpr std::uint64_t kCopies = 3000;
// How long after "running" SIGINT is sent (the child's shutdown variant waits 0.2 s itself).
constexpr std::chrono::milliseconds kSigintAfter{300};

struct Case {
    std::string variant;
    double pause;
    int threads;
    double goal;  // seconds
};

// The goals: under a second without slow callbacks; the slowest callback plus 2 s for Ctrl-C; 5 s for exit.
const std::vector<Case> kCases = {
    {"shutdown", 0, 1, 1.0}, {"sigint", 0, 1, 1.0},   {"sigint", 0.05, 1, 2.05}, {"sigint", 0.05, 4, 2.05},
    {"exit", 0, 1, 1.0},     {"exit", 0.2, 4, 5.0},   {"exit", 0.5, 4, 5.0},
};

// A running child and its output, read line by line.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (failed != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start " + args[0]);
        }
        out = fdopen(fds[0], "r");
    }
    ~Child() {
        if (out) std::fclose(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line's first word and the rest ("" at the end of the output); engine log lines are skipped.
    std::string Next(std::string* rest = nullptr) {
        char line[512];
        do {
            if (!std::fgets(line, sizeof line, out)) return "";
        } while (line[0] == '[');
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (rest) std::getline(words >> std::ws, *rest);
        return first;
    }
    void Signal(int number) const { kill(pid, number); }
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

private:
    pid_t pid = -1;
    FILE* out = nullptr;
};

// One stop, in seconds.
double TimeStop(const std::string& module, const std::string& recording, const Case& c, bool busy) {
    std::vector<std::string> args = {"env", "PYTHONPATH=" + module + ":" VT_PYTHON_TESTS_DIR,
                                     "VT_FIXTURES_DIR=" VT_FIXTURES_DIR, VT_PYTHON_EXECUTABLE,
                                     VT_PYTHON_TESTS_DIR "/interrupted_dissection.py", c.variant, recording,
                                     "ddsperf-keyedseq", std::to_string(c.pause), std::to_string(c.threads)};
    if (!busy) args.emplace_back("idle");
    Child child(args);
    const auto fail = [&](const std::string& what) {
        return std::runtime_error(c.variant + (busy ? "" : " idle") + ": " + what + " (" + module + ")");
    };
    if (child.Next() != "running") throw fail("no \"running\"");
    double seconds = 0;
    if (c.variant == "sigint") {
        std::this_thread::sleep_for(kSigintAfter);
        const auto asked = std::chrono::steady_clock::now();
        child.Signal(SIGINT);
        if (child.Next() != "interrupted") throw fail("no KeyboardInterrupt");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    } else if (c.variant == "shutdown") {
        std::string rest;
        if (child.Next(&rest) != "stopped") throw fail("no \"stopped\"");
        std::istringstream words(rest);
        long samples = 0;
        words >> samples >> seconds;
    } else {
        if (child.Next() != "exiting") throw fail("no \"exiting\"");
        const auto asked = std::chrono::steady_clock::now();
        while (!child.Next().empty()) {
        }
        child.Wait();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        return seconds;
    }
    const int status = child.Wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw fail("the child failed");
    return seconds;
}

struct Spread {
    double minimum = 0, median = 0, maximum = 0;
};

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), benchprocess::Median(values), values.back()};
}

}  // namespace

int main(int argc, char* argv[]) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<std::string> modules = {VT_PYTHON_MODULE_DIR};
    for (int i = 2; i < argc; ++i) modules.emplace_back(std::filesystem::absolute(argv[i]).string());
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vt-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    try {
        const std::string recording = (folder / "recording.pcap").string();
        repeated_recording::Write({kFixture}, recording, kCopies * (std::filesystem::file_size(kFixture) - 24));
        std::printf("stopping a blocking dissection (RECORD_DISSECTION, %llu copies of the ddsperf fixture), busy and "
                    "idle in turns, %d runs each; load average %s\n",
                    static_cast<unsigned long long>(kCopies), repeats, benchprocess::LoadAverage().c_str());
        std::printf("  %-40s  %-8s  %9s  %7s  %-26s  %-26s  %9s  %6s\n", "module", "stop", "callbacks", "threads",
                    "busy s (min med max)", "idle s (min med max)", "busy/idle", "goal s");
        for (const Case& c : kCases) {
            std::vector<std::vector<double>> busy(modules.size()), idle(modules.size());
            for (int run = 0; run < repeats; ++run) {
                for (std::size_t m = 0; m < modules.size(); ++m) {
                    busy[m].push_back(TimeStop(modules[m], recording, c, true));
                    idle[m].push_back(TimeStop(modules[m], recording, c, false));
                }
            }
            for (std::size_t m = 0; m < modules.size(); ++m) {
                const Spread b = SpreadOf(busy[m]), i = SpreadOf(idle[m]);
                std::printf("  %-40s  %-8s  %7.2f s  %7d  %7.3f %7.3f %7.3f    %7.3f %7.3f %7.3f    %9.2f  %6.2f\n",
                            modules[m].c_str(), c.variant.c_str(), c.pause, c.threads, b.minimum, b.median, b.maximum,
                            i.minimum, i.median, i.maximum, b.median / i.median, c.goal);
            }
        }
        std::printf("load average at end %s\n", benchprocess::LoadAverage().c_str());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_python_stop: %s\n", failure.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
