// Readers that meet reliable writers far into their sequence numbers, as a monitor meets the writers of a
// system that has run for a while: the active engine (ACTIVE_STATIC_MONITORING, a reliable keep-all reader of
// ddsperf's KeyedSeq) with this build's library and, given one, an earlier build's, in turns with a Cyclone
// DDS reader in its place (vt_bench_seq_sub), all against Cyclone DDS writers (vt_bench_seq_pub, keep-last 1).
//
// "first": a writer has written SAMPLES samples before the reader starts, then writes 100 a second; prints
// the seconds from the reader's start to its first sample written after those, per run and the medians.
//
// "many": 300 writers at 100 samples a second each, in 6 processes of 50: the 50 of one process 20,000
// samples in before the reader starts, 4 processes starting with it, the last 10 s after it. Over 25 s it
// prints the keys silent for more than 2 s once their first sample came, the longest such silence, the
// samples delivered per second, and the keys heard: in all, of the writers met far in, of the last process.
//
// "deep": a transient-local writer keeping 8,000 samples at 5,000 a second, its history full, and another
// keeping 100 at 1,000 a second, each read by a Cyclone DDS reader since it began. The reader (transient-local,
// reliable, keep-all; on Cyclone's side the tests' seq_sub, vt_bench_history_sub) joins late and reads for 8 s;
// prints for each writer the samples, the seconds from the reader's start to the first and the longest silence
// after it, and this build's counts over the earlier build's and over Cyclone's.
//
// Starts DDS participants: run it inside a loopback-only network namespace (bench/run-active-bench.sh).
//   bench_late_writers first SAMPLES [RUNS] [EARLIER_LIBRARY_FOLDER]
//   bench_late_writers many [RUNS] [EARLIER_LIBRARY_FOLDER]
//   bench_late_writers deep [RUNS] [EARLIER_LIBRARY_FOLDER]

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "support/PeerProcess.h"
#include "Velorin/EngineListenerEventsOptions.h"
#include "Velorin/Tessalink.h"

namespace {

using benchprocess::LoadAverage;
using benchprocess::Median;
using benchprocess::RunToEnd;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Beside(const std::string& program) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / program).string();
}

using testsupport::PeerProcess;

// Waits up to `seconds` for a peer program to print `text`.
bool Printed(const PeerProcess& program, const std::string& text, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (program.Output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A writer process: WRITERS writers of keys from FIRST on, 100 samples a second each, PREWRITE first.
std::unique_ptr<PeerProcess> Writers(int domain, int first, int writers, long prewrite) {
    return std::make_unique<PeerProcess>(std::vector<std::string>{
        Beside("vt_bench_seq_pub"), std::to_string(domain), "-t", "DDSPerfRDataKS", "-k", std::to_string(first), "-w",
        std::to_string(writers), "-d", "1", "-p", std::to_string(prewrite), "-r", "100", "-S", "60"});
}

// Per key: samples, when the first came, the longest time without one since.
struct KeyArrivals {
    long count = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t longest = 0;
};

class ArrivalListener : public Velorin::EngineListener {
public:
    explicit ArrivalListener(std::uint32_t from) : from_(from) {}
    void OnUserDataJson(const std::string& json) override {
        const std::int64_t now = NowMs();
        const auto seqAt = json.find("\"seq\":");
        const auto keyAt = json.find("\"keyval\":");
        if (seqAt == std::string::npos || keyAt == std::string::npos) return;
        const auto seq = std::strtoul(json.c_str() + seqAt + 6, nullptr, 10);
        const auto key = static_cast<std::uint32_t>(std::strtoul(json.c_str() + keyAt + 9, nullptr, 10));
        std::lock_guard lock(mutex_);
        if (seq >= from_ && firstFrom_ == 0) firstFrom_ = now;
        auto& k = keys_[key];
        if (k.count++ == 0) k.first = now;
        else k.longest = std::max(k.longest, now - k.last);
        k.last = now;
    }
    std::int64_t FirstFrom() {
        std::lock_guard lock(mutex_);
        return firstFrom_;
    }
    // "key K N FIRST LONGEST" lines, as vt_bench_seq_sub prints them, up to `end`.
    std::string Keys(std::int64_t end) {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& [key, k] : keys_)
            text += "key " + std::to_string(key) + " " + std::to_string(k.count) + " " + std::to_string(k.first) + " " +
                    std::to_string(std::max(k.longest, end - k.last)) + "\n";
        return text;
    }

private:
    const std::uint32_t from_;
    std::mutex mutex_;
    std::int64_t firstFrom_ = 0;
    std::map<std::uint32_t, KeyArrivals> keys_;
};

// Runs the engine for `seconds` from now (or, with `from`, until its first sample of at least that seq) as
// `participant` of the bench data folder `folder`; answers what vt_bench_seq_sub would print.
std::string EngineReads(int domain, std::uint32_t from, int seconds, const std::function<void(int elapsed)>& each = {},
                        const std::string& folder = "active", const std::string& participant = "Participants::Bench") {
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = Velorin::EngineOperationMode::ACTIVE_STATIC_MONITORING;
    configuration.ddsConfigurationFilesPath = {std::string(VT_BENCH_DATA_DIR) + "/" + folder};
    configuration.domainParticipantName = participant;
    configuration.domainId = domain;
    configuration.enableJsonOutput = true;
    configuration.threadPoolSize = 4;
    ArrivalListener listener(from);
    Velorin::Tessalink engine;
    engine.Init(configuration);
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    // By the clock, as the Cyclone side: on a busy machine sleeps last longer than asked.
    const auto start = std::chrono::steady_clock::now();
    for (int told = -1; from == 0 || listener.FirstFrom() == 0;) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed >= std::chrono::seconds(seconds)) break;
        const int second = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        while (each && told < second) each(++told);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::int64_t end = NowMs();
    engine.Shutdown();
    return "first " + std::to_string(listener.FirstFrom()) + "\n" + listener.Keys(end);
}

std::int64_t FirstOf(const std::string& output) {
    const auto at = output.find("first ");
    return at == std::string::npos ? 0 : std::atoll(output.c_str() + at + 6);
}

// Keys silent over 2 s, the longest silence in seconds, and samples a second, from "key" lines.
struct ManyResult {
    int silent = 0;
    double longest = 0;
    double rate = 0;
    int keys = 0;
    int far = 0;   // keys of the writers met 20,000 samples in (1 to 50)
    int late = 0;  // keys of the writers that start 10 s after the reader (251 to 300)
};

ManyResult ManyOf(const std::string& output, std::int64_t start, std::int64_t end) {
    ManyResult result;
    std::istringstream lines(output);
    long samples = 0;
    for (std::string word; lines >> word;) {
        if (word != "key") continue;
        long key = 0, count = 0;
        std::int64_t first = 0, longest = 0;
        lines >> key >> count >> first >> longest;
        ++result.keys;
        result.far += key <= 50;
        result.late += key > 250;
        samples += count;
        if (longest > 2000) ++result.silent;
        result.longest = std::max(result.longest, double(longest) / 1000);
    }
    result.rate = end > start ? double(samples) * 1000 / double(end - start) : 0;
    return result;
}

// One run of a side: "ours" (the engine in this process, with whatever library it loaded) or "cyclone".
int FirstOnce(const std::string& side, long samples, int domain) {
    const auto writer = Writers(domain, 1, 1, samples);
    if (!Printed(*writer, "prewritten", 300)) {
        std::fprintf(stderr, "the writer did not prewrite\n");
        return 1;
    }
    const std::int64_t start = NowMs();
    const std::string output = side == "cyclone" ? RunToEnd({Beside("vt_bench_seq_sub"), std::to_string(domain),
                                                             std::to_string(samples), "120"})
                                                 : EngineReads(domain, static_cast<std::uint32_t>(samples), 120);
    const std::int64_t first = FirstOf(output);
    std::printf("%.3f\n", first > 0 ? double(first - start) / 1000 : -1.0);
    return 0;
}

int ManyOnce(const std::string& side, int domain) {
    constexpr int kSeconds = 25;
    const auto far = Writers(domain, 1, 50, 20000);
    if (!Printed(*far, "prewritten", 300)) {
        std::fprintf(stderr, "the writers did not prewrite\n");
        return 1;
    }
    std::vector<std::unique_ptr<PeerProcess>> others;
    for (int p = 1; p <= 4; ++p) others.push_back(Writers(domain, 1 + 50 * p, 50, 0));
    std::unique_ptr<PeerProcess> last;
    const std::int64_t start = NowMs();
    std::string output;
    if (side == "cyclone") {
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            last = Writers(domain, 251, 50, 0);
        });
        output = RunToEnd({Beside("vt_bench_seq_sub"), std::to_string(domain), "0", std::to_string(kSeconds)});
        later.join();
    } else {
        output = EngineReads(domain, 0, kSeconds, [&](int elapsed) {
            if (elapsed == 10) last = Writers(domain, 251, 50, 0);
        });
    }
    const auto result = ManyOf(output, start, NowMs());
    std::printf("%d %.2f %.0f %d %d %d\n", result.silent, result.longest, result.rate, result.keys, result.far,
                result.late);
    return 0;
}

// The deep writer's key and the other writer's.
constexpr std::uint32_t kDeepKey = 1, kOtherKey = 2;

// A transient-local writer process of "SeqHistory": KEY, keeping DEPTH, RATE samples a second.
std::unique_ptr<PeerProcess> HistoryWriter(int domain, std::uint32_t key, int depth, int rate) {
    return std::make_unique<PeerProcess>(std::vector<std::string>{
        Beside("vt_bench_seq_pub"), std::to_string(domain), "-t", "SeqHistory", "-k", std::to_string(key), "-l", "-d",
        std::to_string(depth), "-r", std::to_string(rate), "-S", "60", "-m", std::to_string(depth)});
}

std::vector<std::string> HistoryReader(int domain, int seconds) {
    return {Beside("vt_bench_history_sub"), std::to_string(domain), "-t", "SeqHistory", "-l", "-S", std::to_string(seconds)};
}

int DeepOnce(const std::string& side, int domain) {
    constexpr int kSeconds = 8;
    PeerProcess early(HistoryReader(domain, 120));
    const auto deep = HistoryWriter(domain, kDeepKey, 8000, 5000);
    const auto other = HistoryWriter(domain, kOtherKey, 100, 1000);
    if (!Printed(*deep, "marked", 120) || !Printed(*other, "marked", 10)) {
        std::fprintf(stderr, "the writers did not fill their histories\n");
        return 1;
    }
    const std::int64_t start = NowMs();
    const std::string output = side == "cyclone" ? RunToEnd(HistoryReader(domain, kSeconds))
                                                 : EngineReads(domain, 0, kSeconds, {}, "history", "Participants::HistoryBench");
    // "key K N FIRST LONGEST ..." lines, from either side: per writer its samples, the seconds from the reader's
    // start to its first, its longest silence.
    struct Heard {
        long count = 0;
        double first = -1;
        double longest = 0;
    };
    std::map<std::uint32_t, Heard> keys;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        std::uint32_t key = 0;
        long count = 0;
        std::int64_t first = 0, longest = 0;
        if (words >> word >> key >> count >> first >> longest && word == "key")
            keys[key] = {count, double(first - start) / 1000, double(longest) / 1000};
    }
    for (const auto key : {kDeepKey, kOtherKey})
        std::printf("%ld %.3f %.3f ", keys[key].count, keys[key].first, keys[key].longest);
    std::printf("\n");
    return 0;
}

// The sides of each run, in turns: this build's library, the earlier one's (given), a Cyclone DDS reader.
template <class Report>
void InTurns(const std::vector<std::string>& args, int runs, int domain, const std::string& earlier, Report report) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> sides = earlier.empty() ? std::vector<std::string>{"ours", "cyclone"}
                                                           : std::vector<std::string>{"ours", "earlier", "cyclone"};
    for (int run = 0; run < runs; ++run) {
        std::map<std::string, std::pair<std::string, std::string>> outputs;  // side: output, load
        for (std::size_t turn = 0; turn < sides.size(); ++turn) {
            const std::string& side = sides[(run + turn) % sides.size()];
            std::vector<std::string> command{self, args[0] + "-once", side == "cyclone" ? "cyclone" : "ours"};
            command.insert(command.end(), args.begin() + 1, args.end());
            command.push_back(std::to_string(domain++));
            const auto load = LoadAverage();
            outputs[side] = {RunToEnd(command, side == "earlier" ? std::vector<std::string>{"LD_LIBRARY_PATH=" + earlier}
                                                                  : std::vector<std::string>{}),
                             load};
        }
        report(run, outputs);
    }
}

int First(long samples, int runs, const std::string& earlier) {
    std::printf("%-9s %4s | %8s %6s | %8s %6s | %8s %6s | %s\n", "samples", "run", "this s", "load", "earlier", "load",
                "cyclone", "load", "this/earlier this/cyclone");
    std::map<std::string, std::vector<double>> seconds;
    InTurns({"first", std::to_string(samples)}, runs, 50, earlier, [&](int run, auto& outputs) {
        std::map<std::string, double> s;
        for (auto& [side, out] : outputs) {
            s[side] = std::atof(out.first.c_str());
            seconds[side].push_back(s[side]);
        }
        std::printf("%-9ld %4d | %8.3f %6s | %8.3f %6s | %8.3f %6s | %.2f %.2f\n", samples, run + 1, s["ours"],
                    outputs["ours"].second.c_str(), s["earlier"], outputs["earlier"].second.c_str(), s["cyclone"],
                    outputs["cyclone"].second.c_str(), s["earlier"] > 0 ? s["ours"] / s["earlier"] : 0.0,
                    s["cyclone"] > 0 ? s["ours"] / s["cyclone"] : 0.0);
        std::fflush(stdout);
    });
    const double ours = Median(seconds["ours"]), theirs = Median(seconds["earlier"]), cyclone = Median(seconds["cyclone"]);
    std::printf("%-9ld %4s | %8.3f %6s | %8.3f %6s | %8.3f %6s | %.2f %.2f\n", samples, "med", ours, "", theirs, "", cyclone,
                "", theirs > 0 ? ours / theirs : 0.0, cyclone > 0 ? ours / cyclone : 0.0);
    return 0;
}

int Many(int runs, const std::string& earlier) {
    std::printf("%4s %-8s | %6s %8s %9s %5s %4s %5s | %s\n", "run", "side", "silent", "longest", "samples/s", "keys",
                "far", "late", "load");
    InTurns({"many"}, runs, 60, earlier, [&](int run, auto& outputs) {
        for (auto& [side, out] : outputs) {
            int silent = 0, keys = 0, far = 0, late = 0;
            double longest = 0, rate = 0;
            std::istringstream(out.first) >> silent >> longest >> rate >> keys >> far >> late;
            std::printf("%4d %-8s | %6d %8.2f %9.0f %5d %4d %5d | %s\n", run + 1, side.c_str(), silent, longest, rate,
                        keys, far, late, out.second.c_str());
        }
        std::fflush(stdout);
    });
    return 0;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

int Deep(int runs, const std::string& earlier) {
    std::printf("%4s %-8s | %7s %7s %7s | %7s %7s %7s | %s\n", "run", "side", "deep", "first", "longest", "other", "first",
                "longest", "load");
    std::map<std::string, std::vector<double>> deep, other;
    const auto ratios = [&](const char* run, auto of) {
        std::printf("%4s %-8s | deep this/earlier %.2f this/cyclone %.2f, other this/earlier %.2f this/cyclone %.2f\n",
                    run, "ratios", Ratio(of(deep, "ours"), of(deep, "earlier")), Ratio(of(deep, "ours"), of(deep, "cyclone")),
                    Ratio(of(other, "ours"), of(other, "earlier")), Ratio(of(other, "ours"), of(other, "cyclone")));
    };
    InTurns({"deep"}, runs, 100, earlier, [&](int run, auto& outputs) {
        for (auto& [side, out] : outputs) {
            long d = 0, o = 0;
            double deepFirst = 0, deepLongest = 0, otherFirst = 0, otherLongest = 0;
            std::istringstream(out.first) >> d >> deepFirst >> deepLongest >> o >> otherFirst >> otherLongest;
            deep[side].push_back(double(d));
            other[side].push_back(double(o));
            std::printf("%4d %-8s | %7ld %6.2fs %6.2fs | %7ld %6.2fs %6.2fs | %s\n", run + 1, side.c_str(), d, deepFirst,
                        deepLongest, o, otherFirst, otherLongest, out.second.c_str());
        }
        ratios(std::to_string(run + 1).c_str(), [](auto& counts, const char* side) {
            return counts[side].empty() ? 0.0 : counts[side].back();
        });
        std::fflush(stdout);
    });
    ratios("med", [](auto& counts, const char* side) { return Median(counts[side]); });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string logFolder = std::filesystem::temp_directory_path() / "vt-late-writers-bench";
    std::filesystem::create_directories(logFolder);
    Velorin::FactoryConfiguration factory;
    factory.loggerConfiguration.verbosity = Velorin::warning;
    factory.loggerConfiguration.path = logFolder;
    const std::string step = argc > 1 ? argv[1] : "";
    if (step == "first" && argc > 2)
        return First(std::atol(argv[2]), argc > 3 ? std::atoi(argv[3]) : 3, argc > 4 ? argv[4] : "");
    if (step == "many") return Many(argc > 2 ? std::atoi(argv[2]) : 3, argc > 3 ? argv[3] : "");
    if (step == "deep") return Deep(argc > 2 ? std::atoi(argv[2]) : 3, argc > 3 ? argv[3] : "");
    if (step.size() > 5 && step.ends_with("-once")) {
        Velorin::Tessalink::SetFactoryConfiguration(factory);
        const std::string side = argc > 2 ? argv[2] : "ours";
        if (step == "first-once" && argc > 4) return FirstOnce(side, std::atol(argv[3]), std::atoi(argv[4]));
        if (step == "many-once" && argc > 3) return ManyOnce(side, std::atoi(argv[3]));
        if (step == "deep-once" && argc > 3) return DeepOnce(side, std::atoi(argv[3]));
    }
    std::fprintf(stderr,
                 "usage: bench_late_writers first SAMPLES [RUNS] [EARLIER_LIBRARY_FOLDER]\n"
                 "       bench_late_writers many [RUNS] [EARLIER_LIBRARY_FOLDER]\n"
                 "       bench_late_writers deep [RUNS] [EARLIER_LIBRARY_FOLDER]\n");
    return 2;
}
