// The active engine in ACTIVE_STATIC_MONITORING next to `ddsperf sub`, both reading what `ddsperf pub`
// publishes with reliable QoS at a ladder of rates, and between them our transport's reader alone with
// no dissection (bench_transport_reader). For each topic and rate it prints the samples each side
// counted, the rate that makes, the samples lost (gaps in ddsperf's sequence numbers for us, ddsperf's
// own count for it) and our engine's and our transport's rates as shares of ddsperf's. Our rates are
// taken from the first to the last sample received; ddsperf's subscriber is matched before the
// publisher starts, its rate is its count over the publishing time.
//
// Starts DDS participants: run it inside a loopback-only network namespace (bench/run-active-bench.sh).
//   bench_active_monitoring [SECONDS_PER_STEP] [RATE...]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Velorin/EngineListenerEventsOptions.h"
#include "Velorin/Tessalink.h"

extern char** environ;

namespace {

// Runs a program to its end and answers what it printed.
std::string RunToEnd(std::vector<std::string> args) {
    static std::atomic<int> runs{0};
    const std::string output = (std::filesystem::temp_directory_path() /
                                ("vt-bench-" + std::to_string(getpid()) + "-" + std::to_string(runs++) + ".txt"))
                                   .string();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) waitpid(pid, nullptr, 0);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(output);
    return text.str();
}

// Counts samples and keeps the lowest and highest of ddsperf's sequence numbers, which run without gaps
// over all keys of one writer: the span against the count tells the loss.
class CountingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (count.fetch_add(1, std::memory_order_relaxed) == 0) first = now;
        last = now;
        const auto at = json.find("\"seq\":");
        if (at == std::string::npos) return;
        const std::uint64_t seq = std::strtoull(json.c_str() + at + 6, nullptr, 10);
        std::uint64_t seen = highest.load(std::memory_order_relaxed);
        while (seq > seen && !highest.compare_exchange_weak(seen, seq)) {
        }
        std::uint64_t low = lowest.load(std::memory_order_relaxed);
        while (seq < low && !lowest.compare_exchange_weak(low, seq)) {
        }
    }
    std::atomic<std::uint64_t> count{0};
    // Steady-clock ticks of the first and the latest sample.
    std::atomic<std::int64_t> first{0};
    std::atomic<std::int64_t> last{0};
    std::atomic<std::uint64_t> highest{0};
    std::atomic<std::uint64_t> lowest{~std::uint64_t{0}};
};

struct Step {
    std::string topic;  // ddsperf -T
    std::string size;   // ddsperf "size"
};

struct Result {
    std::uint64_t samples = 0;
    std::uint64_t lost = 0;
    // Samples per second while samples arrived.
    double rate = 0;
};

std::vector<std::string> PubArgs(const Step& step, int domain, int seconds, const std::string& rate) {
    std::vector<std::string> args{"ddsperf", "-i", std::to_string(domain), "-D", std::to_string(seconds),
                                  "-T", step.topic, "pub", rate + "Hz"};
    if (!step.size.empty()) {
        args.push_back("size");
        args.push_back(step.size);
    }
    return args;
}

Result Ours(const Step& step, int domain, int seconds, const std::string& rate, const std::string& dataDir) {
    CountingListener listener;
    Velorin::Tessalink engine;
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = Velorin::EngineOperationMode::ACTIVE_STATIC_MONITORING;
    configuration.ddsConfigurationFilesPath = {dataDir};
    configuration.domainParticipantName = "Participants::Bench";
    configuration.domainId = domain;
    configuration.enableJsonOutput = true;
    configuration.threadPoolSize = 4;
    engine.Init(configuration);
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    RunToEnd(PubArgs(step, domain, seconds, rate));
    // What the reader already holds is still dissected: stop once the count has settled.
    for (std::uint64_t before = ~std::uint64_t{0}; before != listener.count.load();) {
        before = listener.count.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    engine.Shutdown();
    Result result;
    result.samples = listener.count.load();
    const std::chrono::steady_clock::duration receiving(listener.last.load() - listener.first.load());
    const double receivingSeconds = std::chrono::duration<double>(receiving).count();
    // Our participant matches ddsperf's writer a moment after it started: the rate counts from the first sample.
    result.rate = receivingSeconds > 0 ? static_cast<double>(result.samples - 1) / receivingSeconds : 0;
    const std::uint64_t low = listener.lowest.load();
    const std::uint64_t high = listener.highest.load();
    // ddsperf's sequence numbers run without gaps from its first sample on.
    if (result.samples > 0 && high >= low) result.lost = (high - low + 1) - std::min(result.samples, high - low + 1);
    return result;
}

// The type each ddsperf topic the benchmark reads carries.
std::string TypeOf(const Step& step) { return step.topic == "K256" ? "Keyed256" : "KeyedSeq"; }

// Our transport's reader alone (bench_transport_reader, next to this program), started before the
// publisher like ddsperf's subscriber.
Result Transport(const Step& step, int domain, int seconds, const std::string& rate) {
    const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_transport_reader").string();
    std::string output;
    std::thread reader([&] {
        output = RunToEnd({program, std::to_string(domain), "DDSPerfRData" + step.topic, TypeOf(step), std::to_string(seconds + 4)});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RunToEnd(PubArgs(step, domain, seconds, rate));
    reader.join();
    Result result;
    std::istringstream report(output);
    std::string word;
    report >> word >> result.samples >> word >> result.rate >> word >> result.lost;
    return result;
}

Result Ddsperf(const Step& step, int domain, int seconds, const std::string& rate) {
    std::string subOutput;
    std::thread subscriber([&] {
        subOutput = RunToEnd({"ddsperf", "-i", std::to_string(domain), "-D", std::to_string(seconds + 2), "-T",
                              step.topic, "sub"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RunToEnd(PubArgs(step, domain, seconds, rate));
    subscriber.join();
    Result result;
    // Report lines: "... size N total T lost L delta ..."; the last one counts everything.
    const auto at = subOutput.rfind(" total ");
    if (at != std::string::npos) {
        std::istringstream report(subOutput.substr(at));
        std::string word;
        report >> word >> result.samples >> word >> result.lost;
    }
    result.rate = static_cast<double>(result.samples) / seconds;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 4;
    std::vector<std::string> rates;
    for (int i = 2; i < argc; ++i) rates.emplace_back(argv[i]);
    if (rates.empty()) rates = {"1000", "5000", "20000", "50000"};
    const std::string dataDir = std::string(VT_BENCH_DATA_DIR) + "/active";
    const std::string logFolder = std::filesystem::temp_directory_path() / "vt-active-bench";
    std::filesystem::create_directories(logFolder);
    Velorin::FactoryConfiguration factory;
    factory.loggerConfiguration.verbosity = Velorin::warning;
    factory.loggerConfiguration.path = logFolder;
    Velorin::Tessalink::SetFactoryConfiguration(factory);

    const std::vector<Step> steps = {{"KS", "100"}, {"K256", ""}, {"KS", "16384"}};
    std::printf("%-5s %7s %8s | %10s %10s %6s | %10s %11s %6s | %10s %10s %6s | %7s %7s\n", "topic", "size", "rate/s",
                "ours", "ours/s", "lost", "transport", "transport/s", "lost", "ddsperf", "ddsperf/s", "lost", "ratio",
                "tr.ratio");
    int domain = 70;
    for (const Step& step : steps) {
        for (const std::string& rate : rates) {
            const Result ours = Ours(step, domain++, seconds, rate, dataDir);
            const Result transport = Transport(step, domain++, seconds, rate);
            const Result theirs = Ddsperf(step, domain++, seconds, rate);
            const double ourRate = ours.rate;
            const double theirRate = theirs.rate;
            std::printf("%-5s %7s %8s | %10llu %10.0f %6llu | %10llu %11.0f %6llu | %10llu %10.0f %6llu | %6.1f%% %6.1f%%\n",
                        step.topic.c_str(), step.size.empty() ? "256" : step.size.c_str(), rate.c_str(),
                        static_cast<unsigned long long>(ours.samples), ourRate,
                        static_cast<unsigned long long>(ours.lost), static_cast<unsigned long long>(transport.samples),
                        transport.rate, static_cast<unsigned long long>(transport.lost),
                        static_cast<unsigned long long>(theirs.samples), theirRate,
                        static_cast<unsigned long long>(theirs.lost), theirRate > 0 ? 100.0 * ourRate / theirRate : 0.0,
                        theirRate > 0 ? 100.0 * transport.rate / theirRate : 0.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
