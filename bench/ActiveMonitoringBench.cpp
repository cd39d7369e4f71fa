// The active engine in ACTIVE_STATIC_MONITORING next to `ddsperf sub`, both reading what `ddsperf pub`
// publishes with reliable QoS at a ladder of rates, and between them our transport's reader alone with
// no dissection (bench_transport_reader). For each topic and rate it prints the samples each side
// counted, the rate that makes, the samples lost (gaps in ddsperf's sequence numbers for us, ddsperf's
// own count for it) and our engine's and our transport's rates as shares of ddsperf's. Our rates are
// taken from the first to the last sample received; ddsperf's subscriber is matched before the
// publisher starts, its rate is its count over the publishing time.
//
// With "stream", it reads instead a reliable keep-all writer publishing as fast as acknowledgements allow
// (`ddsperf -k all pub inf`) with ACTIVE_DYNAMIC_MONITORING and 4 threads, at 4 KiB and 16 KiB, and
// prints the samples per second delivered. Given an earlier build's library folder, each run is made
// twice in turn, once with this build's library and once with that one (the same program started again
// with LD_LIBRARY_PATH), and the medians of both and of the ratios of the pairs are printed, with the CPU time
// of the reading process per sample. VT_BENCH_BEST_EFFORT=1 makes the writer best effort.
//
// With "burst", a Cyclone DDS best-effort writer (vt_bench_burst_pub) writes SAMPLES small KeyedSeq
// samples as fast as it can to ACTIVE_STATIC_MONITORING with a best-effort keep-all reader and 1 pool
// thread, and it prints the samples delivered (distinct sequence numbers) against those written, with the
// machine's load average at the start of each run. Given an earlier build's library folder, the runs
// alternate between the two libraries as with "stream", and the medians and the ratio are printed. Needs
// the host's net.core.rmem_max at 4 MiB, as the README's Bursts paragraph says.
//
// Starts DDS participants: run it inside a loopback-only network namespace (bench/run-active-bench.sh).
//   bench_active_monitoring [SECONDS_PER_STEP] [RATE...]
//   bench_active_monitoring stream [SECONDS] [RUNS] [EARLIER_LIBRARY_FOLDER]
//   bench_active_monitoring burst SAMPLES [RUNS] [EARLIER_LIBRARY_FOLDER]

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "Velorin/EngineListenerEventsOptions.h"
#include "Velorin/Tessalink.h"

namespace {

using benchprocess::LibraryInUse;
using benchprocess::LoadAverage;
using benchprocess::Median;
using benchprocess::RunToEnd;

// Counts samples and keeps the lowest and highest of ddsperf's sequence numbers, which run without gaps
// over all keys of one writer: the span against the count tells the loss. The instances' not-alive samples
// as ddsperf's writer leaves (no data: seq 0) are not samples written.
class CountingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override {
        if (json.find("\"valid_data\":0") != std::string::npos) return;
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

// The engine's configuration with 4 threads and JSON output.
Velorin::EngineConfiguration Configuration(Velorin::EngineOperationMode mode, int domain, const std::string& dataDir) {
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = mode;
    configuration.ddsConfigurationFilesPath = {dataDir};
    configuration.domainParticipantName = "Participants::Bench";
    configuration.domainId = domain;
    configuration.enableJsonOutput = true;
    configuration.threadPoolSize = 4;
    return configuration;
}

// The engine beside `publisher`, run to its end.
Result Ours(const std::vector<std::string>& publisher, const Velorin::EngineConfiguration& configuration) {
    CountingListener listener;
    Velorin::Tessalink engine;
    engine.Init(configuration);
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    RunToEnd(publisher);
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

// One run of the stream step in this process: prints the rate and the engine library it used.
int StreamOnce(const std::string& size, int seconds, int domain, const std::string& dataDir) {
    auto configuration = Configuration(Velorin::EngineOperationMode::ACTIVE_DYNAMIC_MONITORING, domain, dataDir);
    // The octets as one short buffer: the transport sets the pace, not the JSON text of 16 KiB of numbers.
    configuration.byteArrayOutputFormat = Velorin::ByteArrayFormat::BUFFER;
    configuration.blobOutputMaxSize = 64;
    std::vector<std::string> publisher{"ddsperf", "-i", std::to_string(domain), "-D", std::to_string(seconds), "-k", "all"};
    if (const char* bestEffort = std::getenv("VT_BENCH_BEST_EFFORT"); bestEffort != nullptr && std::string(bestEffort) == "1")
        publisher.push_back("-u");
    publisher.insert(publisher.end(), {"pub", "inf", "size", size});
    const Result ours = Ours(publisher, configuration);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const std::string library = LibraryInUse();
    // CPU of this process (not the publisher's) per sample delivered, set-up included.
    std::printf("%.1f %llu %.2f %s\n", ours.rate, static_cast<unsigned long long>(ours.samples),
                ours.samples > 0 ? cpu * 1e6 / static_cast<double>(ours.samples) : 0.0, library.c_str());
    return 0;
}

// The stream step, each run in a process of its own: this build's library and, given one, an earlier
// build's, in turn.
int Stream(int seconds, int runs, const std::string& earlier) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("%-6s %4s | %10s %10s | %6s | %12s %12s | %6s\n", "size", "run", "this/s", "earlier/s", "ratio",
                "this cpu us", "earlier us", "ratio");
    int domain = 10;
    for (const std::string size : {"4096", "16384"}) {
        std::vector<double> ours, theirs, ratios, cpuOurs, cpuTheirs, cpuRatios;
        for (int run = 0; run < runs; ++run) {
            // Which side goes first alternates too, so that neither always meets the machine's drift first.
            double rate[2] = {0, 0};
            double cpu[2] = {0, 0};
            for (int turn = 0; turn < 2; ++turn) {
                const int side = (run + turn) % 2;
                if (side == 1 && earlier.empty()) continue;
                const auto environment = side == 1 ? std::vector<std::string>{"LD_LIBRARY_PATH=" + earlier}
                                                   : std::vector<std::string>{};
                const std::string output = RunToEnd(
                    {self, "stream-once", size, std::to_string(seconds), std::to_string(domain++)}, environment);
                unsigned long long samples = 0;
                std::istringstream(output) >> rate[side] >> samples >> cpu[side];
                if (run == 0) std::fprintf(stderr, "%s side: %s", side == 0 ? "this" : "earlier", output.c_str());
            }
            ours.push_back(rate[0]);
            if (!earlier.empty()) theirs.push_back(rate[1]);
            if (rate[1] > 0) ratios.push_back(rate[0] / rate[1]);
            cpuOurs.push_back(cpu[0]);
            if (!earlier.empty()) cpuTheirs.push_back(cpu[1]);
            if (cpu[1] > 0) cpuRatios.push_back(cpu[0] / cpu[1]);
            std::printf("%-6s %4d | %10.0f %10.0f | %6.2f | %12.2f %12.2f | %6.2f\n", size.c_str(), run + 1, rate[0], rate[1],
                        rate[1] > 0 ? rate[0] / rate[1] : 0.0, cpu[0], cpu[1], cpu[1] > 0 ? cpu[0] / cpu[1] : 0.0);
            std::fflush(stdout);
        }
        // The ratio's median is over the pairs, each measured at nearly the same moment.
        std::printf("%-6s %4s | %10.0f %10.0f | %6.2f | %12.2f %12.2f | %6.2f\n", size.c_str(), "med", Median(ours),
                    Median(theirs), Median(ratios), Median(cpuOurs), Median(cpuTheirs), Median(cpuRatios));
        std::fflush(stdout);
    }
    return 0;
}

// Counts the distinct sequence numbers of `written` samples.
class DistinctListener : public Velorin::EngineListener {
public:
    explicit DistinctListener(std::size_t written) : seen_(written) {}

    void OnUserDataJson(const std::string& json) override {
        const auto at = json.find("\"seq\":");
        if (at == std::string::npos) return;
        const std::uint64_t seq = std::strtoull(json.c_str() + at + 6, nullptr, 10);
        std::lock_guard lock(mutex_);
        ++samples_;
        if (seq < seen_.size() && !seen_[seq]) {
            seen_[seq] = true;
            ++distinct_;
        }
    }

    std::uint64_t Samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::uint64_t Distinct() {
        std::lock_guard lock(mutex_);
        return distinct_;
    }

private:
    std::mutex mutex_;
    std::vector<bool> seen_;
    std::uint64_t samples_ = 0;
    std::uint64_t distinct_ = 0;
};

// Runs the step's "-once" form, each run in a process of its own, with this build's library and, given one,
// an earlier build's, in turn; hands `report` each run's outputs and load averages (side 0 this build's,
// side 1 the earlier one's, empty when not run).
void InTurns(const std::string& step, long samples, int runs, int domain, const std::string& earlier,
             const std::function<void(int run, const std::string (&outputs)[2], const std::string (&loads)[2])>& report) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (int run = 0; run < runs; ++run) {
        std::string outputs[2];
        std::string loads[2] = {"-", "-"};
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (run + turn) % 2;
            if (side == 1 && earlier.empty()) continue;
            const auto environment = side == 1 ? std::vector<std::string>{"LD_LIBRARY_PATH=" + earlier}
                                               : std::vector<std::string>{};
            loads[side] = LoadAverage();
            outputs[side] = RunToEnd({self, step + "-once", std::to_string(samples), std::to_string(domain++)}, environment);
        }
        report(run, outputs, loads);
    }
}

// One run of the burst step in this process: prints the samples delivered, those written, and the
// engine library it used.
int BurstOnce(long samples, int domain, const std::string& dataDir) {
    auto configuration = Configuration(Velorin::EngineOperationMode::ACTIVE_STATIC_MONITORING, domain, dataDir);
    configuration.domainParticipantName = "Participants::BurstBench";
    configuration.threadPoolSize = 1;
    DistinctListener listener(static_cast<std::size_t>(samples));
    Velorin::Tessalink engine;
    engine.Init(configuration);
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    const std::string writer =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vt_bench_burst_pub").string();
    const std::string output = RunToEnd({writer, std::to_string(domain), std::to_string(samples), "16"});
    long written = 0;
    if (const auto at = output.find("written "); at != std::string::npos) written = std::atol(output.c_str() + at + 8);
    // What the reader already holds is still dissected: stop once the count has settled.
    for (std::uint64_t before = ~std::uint64_t{0}; before != listener.Samples();) {
        before = listener.Samples();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    engine.Shutdown();
    const std::string library = LibraryInUse();
    std::printf("%llu %ld %s\n", static_cast<unsigned long long>(listener.Distinct()), written, library.c_str());
    if (written != samples) std::fprintf(stderr, "writer: %s", output.c_str());
    return 0;
}

// The burst step, each run in a process of its own: this build's library and, given one, an earlier
// build's, in turn.
int Burst(long samples, int runs, const std::string& earlier) {
    std::printf("%-8s %4s | %10s %6s | %10s %6s | %s\n", "samples", "run", "this", "load", "earlier", "load", "ratio");
    std::vector<double> ours, theirs, ratios;
    InTurns("burst", samples, runs, 20, earlier, [&](int run, const std::string (&outputs)[2], const std::string (&loads)[2]) {
        double delivered[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            if (outputs[side].empty()) continue;
            long written = 0;
            std::istringstream(outputs[side]) >> delivered[side] >> written;
            if (run == 0 || written != samples)
                std::fprintf(stderr, "%s side: %s", side == 0 ? "this" : "earlier", outputs[side].c_str());
        }
        ours.push_back(delivered[0]);
        if (!earlier.empty()) theirs.push_back(delivered[1]);
        if (delivered[1] > 0) ratios.push_back(delivered[0] / delivered[1]);
        std::printf("%-8ld %4d | %10.0f %6s | %10.0f %6s | %.3f\n", samples, run + 1, delivered[0], loads[0].c_str(),
                    delivered[1], loads[1].c_str(), delivered[1] > 0 ? delivered[0] / delivered[1] : 0.0);
        std::fflush(stdout);
    });
    const double theirMedian = Median(theirs);
    std::printf("%-8ld %4s | %10.0f %6s | %10.0f %6s | %.3f (ratio of medians %.3f)\n", samples, "med", Median(ours), "",
                theirMedian, "", Median(ratios), theirMedian > 0 ? Median(ours) / theirMedian : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dataDir = std::string(VT_BENCH_DATA_DIR) + "/active";
    const std::string logFolder = std::filesystem::temp_directory_path() / "vt-active-bench";
    std::filesystem::create_directories(logFolder);
    Velorin::FactoryConfiguration factory;
    factory.loggerConfiguration.verbosity = Velorin::warning;
    factory.loggerConfiguration.path = logFolder;
    if (argc > 1 && std::string(argv[1]) == "stream")
        return Stream(argc > 2 ? std::atoi(argv[2]) : 5, argc > 3 ? std::atoi(argv[3]) : 3, argc > 4 ? argv[4] : "");
    if (argc > 2 && std::string(argv[1]) == "burst")
        return Burst(std::atol(argv[2]), argc > 3 ? std::atoi(argv[3]) : 5, argc > 4 ? argv[4] : "");
    Velorin::Tessalink::SetFactoryConfiguration(factory);
    if (argc > 3 && std::string(argv[1]) == "burst-once") return BurstOnce(std::atol(argv[2]), std::atoi(argv[3]), dataDir);
    if (argc > 4 && std::string(argv[1]) == "stream-once") return StreamOnce(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), dataDir);

    const int seconds = argc > 1 ? std::atoi(argv[1]) : 4;
    std::vector<std::string> rates;
    for (int i = 2; i < argc; ++i) rates.emplace_back(argv[i]);
    if (rates.empty()) rates = {"1000", "5000", "20000", "50000"};

    const std::vector<Step> steps = {{"KS", "100"}, {"K256", ""}, {"KS", "16384"}};
    std::printf("%-5s %7s %8s | %10s %10s %6s | %10s %11s %6s | %10s %10s %6s | %7s %7s\n", "topic", "size", "rate/s",
                "ours", "ours/s", "lost", "transport", "transport/s", "lost", "ddsperf", "ddsperf/s", "lost", "ratio",
                "tr.ratio");
    int domain = 70;
    for (const Step& step : steps) {
        for (const std::string& rate : rates) {
            const Result ours = Ours(PubArgs(step, domain, seconds, rate),
                                     Configuration(Velorin::EngineOperationMode::ACTIVE_STATIC_MONITORING, domain, dataDir));
            ++domain;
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
