// PASSIVE_DYNAMIC_MONITORING on lo with one thread, next to dumpcap on the same adapter, while ddsperf
// publishes KeyedSeq samples of 100 bytes (and a ddsperf sub reads them), in one run: the samples of the
// publisher's writer our engine delivered against those in dumpcap's recording (tshark's count), and the
// frames the kernel dropped for each capture. Speaks of the capture buffer: with too small a one, a capture
// thread that is away for a few milliseconds loses frames.
//
// Runs inside a loopback-only network namespace: bench/run-live-capture-bench.sh BUILD_DIR [args].
// Usage: bench_live_capture [seconds] [rate] [runs]   defaults: 5 s, 20000 samples/s, 3 runs

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FixtureEngine.h"
#include "Velorin/Tessalink.h"
#include "passive/engine/PassiveEngine.h"

namespace {

class CountingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& text) override {
        if (text.find("\"DDSPerfRDataKS\"") != std::string::npos) samples.fetch_add(1);
    }
    std::atomic<std::uint64_t> samples{0};
};

std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The engine log's text: its files in name order.
std::string LogText(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& file : files) text += Read(file);
    return text;
}

// The frames the engine's drop warnings in `text` count.
std::uint64_t EngineDrops(const std::string& text) {
    std::uint64_t drops = 0;
    const std::regex dropped(R"(Capture on \S+ dropped (\d+) frames)");
    for (std::sregex_iterator it(text.begin(), text.end(), dropped), end; it != end; ++it) {
        drops += std::stoull((*it)[1]);
    }
    return drops;
}

// dumpcap's own count of the frames the kernel dropped, from what it says on exit.
std::uint64_t DumpcapDrops(const std::filesystem::path& output) {
    const std::string text = Read(output);
    std::smatch match;
    if (std::regex_search(text, match, std::regex(R"(received/dropped on interface '[^']*': \d+/(\d+))"))) {
        return std::stoull(match[1]);
    }
    return 0;
}

// DATA sub-messages of user writers in the recording, as tshark counts them.
std::uint64_t TsharkUserData(const std::filesystem::path& recording) {
    const std::string command = "tshark -r " + recording.string() +
                                " -Y 'rtps.sm.id == 0x15' -T fields -e rtps.sm.wrEntityId 2>/dev/null";
    std::uint64_t count = 0;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::stringstream ids(line);
            std::string id;
            while (std::getline(ids, id, ',')) {
                const unsigned long value = std::stoul(id, nullptr, 0);
                const unsigned long kind = value & 0xFFu;
                if (kind == 0x02 || kind == 0x03) ++count;
            }
        }
        pclose(pipe);
    }
    return count;
}

pid_t Spawn(const std::string& command) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// One run in a process of its own, whose engine log is complete once it has exited: the samples of the
// publisher's writer it delivered, through `out`.
void Run(const std::filesystem::path& folder, int run, int seconds, int rate, int out) {
    Velorin::FactoryConfiguration factory;
    factory.loggerConfiguration.verbosity = Velorin::warning;
    factory.loggerConfiguration.path = (folder / ("log" + std::to_string(run))).string();
    std::filesystem::create_directories(factory.loggerConfiguration.path);
    Velorin::Tessalink::SetFactoryConfiguration(factory);
    InstallPassiveEngine();
    auto configuration = FixtureConfiguration(Velorin::EngineOperationMode::PASSIVE_DYNAMIC_MONITORING, 1);
    configuration.monitoredInterfaceName = "lo";
    CountingListener listener;
    Velorin::Tessalink engine;
    RunWithJsonListener(engine, configuration, listener);

    const auto recording = folder / ("run" + std::to_string(run) + ".pcap");
    const auto dumpcapOutput = folder / ("dumpcap" + std::to_string(run) + ".txt");
    const pid_t dumpcap =
        Spawn("dumpcap -q -P -i lo -f 'ip and not tcp' -w " + recording.string() + " 2>" + dumpcapOutput.string());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const pid_t subscriber = Spawn("ddsperf -D " + std::to_string(seconds + 2) + " sub >/dev/null 2>&1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t publisher = Spawn("ddsperf -D " + std::to_string(seconds) + " pub " + std::to_string(rate) +
                                  "Hz size 100 >/dev/null 2>&1");
    waitpid(publisher, nullptr, 0);
    waitpid(subscriber, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(dumpcap, SIGINT);
    waitpid(dumpcap, nullptr, 0);
    engine.Shutdown();
    const std::uint64_t samples = listener.samples.load();
    if (write(out, &samples, sizeof samples) != static_cast<ssize_t>(sizeof samples)) _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    if (std::system("command -v ddsperf >/dev/null && command -v dumpcap >/dev/null && command -v tshark >/dev/null") !=
        0) {
        std::fprintf(stderr, "needs ddsperf, dumpcap and tshark\n");
        return 1;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("bench-live-capture-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::printf("ddsperf pub %d samples/s of 100 bytes for %d s, PASSIVE_DYNAMIC_MONITORING on lo, 1 thread\n",
                rate, seconds);
    std::printf("%4s %12s %12s %8s %14s %14s\n", "run", "in dumpcap", "ours", "ratio", "our drops", "dumpcap drops");
    for (int run = 1; run <= runs; ++run) {
        int channel[2];
        if (pipe(channel) != 0) return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            Run(folder, run, seconds, rate, channel[1]);
            std::exit(0);  // writes out the engine log
        }
        close(channel[1]);
        std::uint64_t ours = 0;
        const bool read = ::read(channel[0], &ours, sizeof ours) == static_cast<ssize_t>(sizeof ours);
        close(channel[0]);
        waitpid(child, nullptr, 0);
        if (!read) {
            std::fprintf(stderr, "run %d failed\n", run);
            continue;
        }
        const auto recording = folder / ("run" + std::to_string(run) + ".pcap");
        const std::uint64_t published = TsharkUserData(recording);
        std::printf("%4d %12llu %12llu %8.3f %14llu %14llu\n", run, static_cast<unsigned long long>(published),
                    static_cast<unsigned long long>(ours),
                    published == 0 ? 0.0 : static_cast<double>(ours) / static_cast<double>(published),
                    static_cast<unsigned long long>(EngineDrops(LogText(folder / ("log" + std::to_string(run))))),
                    static_cast<unsigned long long>(DumpcapDrops(folder / ("dumpcap" + std::to_string(run) + ".txt"))));
        std::fflush(stdout);
        std::filesystem::remove(recording);
    }
    if (std::getenv("VT_BENCH_KEEP") == nullptr) std::filesystem::remove_all(folder);
    return 0;
}
