// Bursts from many reliable writers at once. PROCESSES Cyclone DDS processes of WRITERS reliable keep-all
// writers of ddsperf's KeyedSeq each (vt_bench_reliable_bursts_pub) write BURSTS bursts one second apart,
// each of SAMPLES samples per writer, a write blocking at most 10 s, to the active engine in
// ACTIVE_DYNAMIC_MONITORING, whose readers take the default profile (reliable, keep-all, no resource
// limit; data/reliable-bursts), with 4 pool threads; as the control, to a Cyclone DDS reader in the
// engine's place (vt_bench_reliable_bursts_sub).
//
// Each run is a process of its own, with this build's library, with each earlier build's library given
// (the same program started again with LD_LIBRARY_PATH) and with the Cyclone reader, in an order that
// turns from run to run so that no side always meets the machine's drift first. For each it prints the
// writes that timed out, the samples delivered (distinct seq numbers) against those written, and, in
// seconds after the first write, when the last write returned, when 99% of the samples and when the
// last had been delivered, and the datagrams that the namespace's sockets dropped for a full receive
// buffer meanwhile (the writers' and the reader's, as /proc/net/snmp counts them); then the medians of
// each side and how many of its runs had every write succeed and 99% delivered within 15 s of the last
// write. The load average is that at each run's start.
//
// Starts DDS participants: run it inside a loopback-only network namespace (bench/run-active-bench.sh).
//   bench_reliable_bursts [RUNS] [[LABEL=]EARLIER_LIBRARY_FOLDER...]
// VT_BENCH_BURSTS="PROCESSES WRITERS BURSTS SAMPLES" sets the size (default "4 8 5 1000").
// For the figures beside a busy machine, run a build of 12 jobs without a compiler cache beside it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

constexpr double kDeliveredShare = 0.99;
constexpr double kWithinSeconds = 15;

struct Size {
    int processes = 4;
    int writers = 8;
    int bursts = 5;
    int samples = 1000;
    long Total() const { return long{processes} * writers * bursts * samples; }
};

Size SizeFromEnvironment() {
    Size size;
    if (const char* text = std::getenv("VT_BENCH_BURSTS"))
        std::istringstream(text) >> size.processes >> size.writers >> size.bursts >> size.samples;
    return size;
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Program(const std::string& name) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// One side's run, as its process prints it: "timedout T written W delivered N began MS ended MS p99 MS
// last MS" (times in milliseconds since the epoch, 0: never).
struct Outcome {
    long timedOut = 0;
    long written = 0;
    long delivered = 0;
    std::int64_t began = 0;
    std::int64_t ended = 0;
    std::int64_t p99 = 0;
    std::int64_t last = 0;
    long dropped = 0;  // by the namespace's sockets during the run (filled by the caller)

    std::string Line() const {
        std::ostringstream line;
        line << "timedout " << timedOut << " written " << written << " delivered " << delivered << " began " << began
             << " ended " << ended << " p99 " << p99 << " last " << last;
        return line.str();
    }
    static Outcome Parse(const std::string& text) {
        Outcome outcome;
        const auto at = text.find("timedout ");
        if (at == std::string::npos) return outcome;
        std::istringstream line(text.substr(at));
        std::string word;
        line >> word >> outcome.timedOut >> word >> outcome.written >> word >> outcome.delivered >> word >> outcome.began >>
            word >> outcome.ended >> word >> outcome.p99 >> word >> outcome.last;
        return outcome;
    }
};

// The writer processes, run to their end; their writes begin at `startMs`. Fills what they wrote and
// when their first write began and their last one returned.
void RunWriters(const Size& size, int domain, std::int64_t startMs, Outcome& outcome) {
    std::vector<std::string> outputs(static_cast<std::size_t>(size.processes));
    std::vector<std::thread> processes;
    for (int p = 0; p < size.processes; ++p)
        processes.emplace_back([&, p] {
            outputs[static_cast<std::size_t>(p)] =
                RunToEnd({"timeout", "300", Program("vt_bench_reliable_bursts_pub"), std::to_string(domain), std::to_string(p),
                          std::to_string(size.writers), std::to_string(size.bursts), std::to_string(size.samples),
                          std::to_string(startMs)});
        });
    for (auto& process : processes) process.join();
    outcome.began = startMs;
    for (const std::string& output : outputs) {
        const auto at = output.find("written ");
        if (at == std::string::npos) {
            std::fprintf(stderr, "writer: %s", output.c_str());
            continue;
        }
        std::istringstream line(output.substr(at));
        std::string word;
        long written = 0;
        long timedOut = 0;
        std::int64_t ended = 0;
        line >> word >> written >> word >> timedOut >> word >> ended;
        outcome.written += written;
        outcome.timedOut += timedOut;
        outcome.ended = std::max(outcome.ended, ended);
    }
}

// Keeps when each distinct seq number first came.
class ArrivalListener : public Velorin::EngineListener {
public:
    explicit ArrivalListener(long total) : seen_(static_cast<std::size_t>(total)) { arrivals_.reserve(seen_.size()); }

    void OnUserDataJson(const std::string& json) override {
        const auto at = json.find("\"seq\":");
        if (at == std::string::npos) return;
        const std::uint64_t seq = std::strtoull(json.c_str() + at + 6, nullptr, 10);
        const std::int64_t now = NowMs();
        std::lock_guard lock(mutex_);
        ++samples_;
        if (seq < seen_.size() && !seen_[seq]) {
            seen_[seq] = true;
            arrivals_.push_back(now);
        }
    }

    long Samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    // Fills the count delivered and when 99% of `total` and the last had come.
    void Fill(long total, Outcome& outcome) {
        std::lock_guard lock(mutex_);
        std::sort(arrivals_.begin(), arrivals_.end());
        outcome.delivered = static_cast<long>(arrivals_.size());
        const auto p99 = static_cast<std::size_t>(std::ceil(kDeliveredShare * static_cast<double>(total)));
        if (p99 > 0 && arrivals_.size() >= p99) outcome.p99 = arrivals_[p99 - 1];
        if (!arrivals_.empty()) outcome.last = arrivals_.back();
    }

private:
    std::mutex mutex_;
    std::vector<bool> seen_;
    std::vector<std::int64_t> arrivals_;
    long samples_ = 0;
};

// One run with the engine (this process's library), printed as an Outcome line.
int EngineOnce(int domain) {
    const Size size = SizeFromEnvironment();
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = Velorin::EngineOperationMode::ACTIVE_DYNAMIC_MONITORING;
    configuration.ddsConfigurationFilesPath = {std::string(VT_BENCH_DATA_DIR) + "/reliable-bursts"};
    configuration.domainParticipantName = "Participants::ReliableBursts";
    configuration.domainId = domain;
    configuration.enableJsonOutput = true;
    configuration.threadPoolSize = 4;
    ArrivalListener listener(size.Total());
    Velorin::Tessalink engine;
    engine.Init(configuration);
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    Outcome outcome;
    // Time for 32 writers to be discovered and matched before the first burst.
    RunWriters(size, domain, NowMs() + 4000, outcome);
    // The writers left once every sample was acknowledged (or 30 s on): what the reader holds is still
    // being dissected. Stop once the count has settled.
    for (long before = -1; before != listener.Samples();) {
        before = listener.Samples();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    engine.Shutdown();
    listener.Fill(size.Total(), outcome);
    std::printf("%s %s\n", outcome.Line().c_str(), LibraryInUse().c_str());
    return 0;
}

// One run with the Cyclone DDS reader in the engine's place, printed as an Outcome line.
int CycloneOnce(int domain) {
    const Size size = SizeFromEnvironment();
    std::string readerOutput;
    std::thread reader([&] {
        readerOutput = RunToEnd({"timeout", "300", Program("vt_bench_reliable_bursts_sub"), std::to_string(domain),
                                 std::to_string(size.Total()), "240"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Outcome outcome;
    RunWriters(size, domain, NowMs() + 4000, outcome);
    reader.join();
    const auto at = readerOutput.find("delivered ");
    if (at != std::string::npos) {
        std::istringstream line(readerOutput.substr(at));
        std::string word;
        line >> word >> outcome.delivered >> word >> outcome.p99 >> word >> outcome.last;
    } else {
        std::fprintf(stderr, "reader: %s", readerOutput.c_str());
    }
    std::printf("%s cyclone\n", outcome.Line().c_str());
    return 0;
}

// The datagrams that UDP sockets of this network namespace dropped so far for a full receive buffer.
long ReceiveBufferDrops() {
    std::ifstream snmp("/proc/net/snmp");
    std::vector<std::string> names;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Udp: ", 0) != 0) continue;
        std::istringstream fields(line.substr(5));
        if (names.empty()) {
            for (std::string name; fields >> name;) names.push_back(name);
            continue;
        }
        long value = 0;
        for (const std::string& name : names)
            if (fields >> value && name == "RcvbufErrors") return value;
    }
    return 0;
}

struct Side {
    std::string label;
    std::string libraryFolder;  // empty: this build's; "cyclone": the Cyclone reader
    std::vector<Outcome> outcomes;
};

double SecondsAfter(std::int64_t ms, std::int64_t began) { return ms > 0 ? static_cast<double>(ms - began) / 1000 : -1; }

// Every write succeeded and 99% of the samples came within 15 s of the last write.
bool Held(const Outcome& o, long total) {
    return o.timedOut == 0 && o.written == total && o.p99 > 0 &&
           static_cast<double>(o.p99 - o.ended) / 1000 <= kWithinSeconds;
}

void PrintRow(const std::string& label, const std::string& run, const std::string& load, double timedOut,
              double delivered, double written, double ended, double p99, double last, double dropped,
              const std::string& held) {
    std::printf("%-12s %4s %6s | %9.0f | %9.0f %9.0f | %10.1f %8.1f %8.1f | %8.0f | %s\n", label.c_str(), run.c_str(),
                load.c_str(), timedOut, delivered, written, ended, p99, last, dropped, held.c_str());
    std::fflush(stdout);
}

int Compare(int runs, const std::vector<std::string>& earlier) {
    const Size size = SizeFromEnvironment();
    std::vector<Side> sides{{"this", "", {}}};
    for (const std::string& argument : earlier) {
        const auto equals = argument.find('=');
        if (equals == std::string::npos)
            sides.push_back({"earlier " + std::to_string(sides.size()), argument, {}});
        else
            sides.push_back({argument.substr(0, equals), argument.substr(equals + 1), {}});
    }
    sides.push_back({"cyclone", "cyclone", {}});
    for (const Side& side : sides)
        if (!side.libraryFolder.empty() && side.libraryFolder != "cyclone")
            std::printf("%s: %s\n", side.label.c_str(), side.libraryFolder.c_str());
    std::printf("%d processes x %d reliable writers x %d bursts of %d samples 1 s apart (%ld); seconds after the first write\n",
                size.processes, size.writers, size.bursts, size.samples, size.Total());
    std::printf("%-12s %4s %6s | %9s | %9s %9s | %10s %8s %8s | %8s | %s\n", "side", "run", "load", "timed out",
                "delivered", "written", "last write", "99% in", "last in", "dropped", "held");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int domain = 30;
    for (int run = 0; run < runs; ++run) {
        for (std::size_t turn = 0; turn < sides.size(); ++turn) {
            Side& side = sides[(static_cast<std::size_t>(run) + turn) % sides.size()];
            const std::string load = LoadAverage();
            const bool cyclone = side.libraryFolder == "cyclone";
            std::vector<std::string> environment;
            if (!cyclone && !side.libraryFolder.empty()) environment.push_back("LD_LIBRARY_PATH=" + side.libraryFolder);
            const long dropsBefore = ReceiveBufferDrops();
            const std::string output =
                RunToEnd({self, cyclone ? "cyclone-once" : "engine-once", std::to_string(domain)}, environment);
            domain = domain >= 200 ? 30 : domain + 1;
            Outcome o = Outcome::Parse(output);
            o.dropped = ReceiveBufferDrops() - dropsBefore;
            std::fprintf(stderr, "%s: %s", side.label.c_str(), output.c_str());
            side.outcomes.push_back(o);
            PrintRow(side.label, std::to_string(run + 1), load, static_cast<double>(o.timedOut),
                     static_cast<double>(o.delivered), static_cast<double>(o.written), SecondsAfter(o.ended, o.began),
                     SecondsAfter(o.p99, o.began), SecondsAfter(o.last, o.began), static_cast<double>(o.dropped),
                     Held(o, size.Total()) ? "yes" : "no");
        }
    }
    std::printf("medians (99%% in, last in: -1 when never)\n");
    for (const Side& side : sides) {
        std::vector<double> timedOut, delivered, written, ended, p99, last, dropped;
        int held = 0;
        for (const Outcome& o : side.outcomes) {
            timedOut.push_back(static_cast<double>(o.timedOut));
            delivered.push_back(static_cast<double>(o.delivered));
            written.push_back(static_cast<double>(o.written));
            ended.push_back(SecondsAfter(o.ended, o.began));
            // A run that never reached 99% counts as the slowest.
            p99.push_back(o.p99 > 0 ? SecondsAfter(o.p99, o.began) : 1e9);
            last.push_back(SecondsAfter(o.last, o.began));
            dropped.push_back(static_cast<double>(o.dropped));
            held += Held(o, size.Total()) ? 1 : 0;
        }
        const double p99Median = Median(p99);
        PrintRow(side.label, "med", "", Median(timedOut), Median(delivered), Median(written), Median(ended),
                 p99Median >= 1e9 ? -1 : p99Median, Median(last), Median(dropped),
                 std::to_string(held) + " of " + std::to_string(side.outcomes.size()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "cyclone-once") return CycloneOnce(std::atoi(argv[2]));
    if (argc > 2 && std::string(argv[1]) == "engine-once") {
        const std::string logFolder = std::filesystem::temp_directory_path() / "vt-reliable-bursts-bench";
        std::filesystem::create_directories(logFolder);
        Velorin::FactoryConfiguration factory;
        factory.loggerConfiguration.verbosity = Velorin::warning;
        factory.loggerConfiguration.path = logFolder;
        Velorin::Tessalink::SetFactoryConfiguration(factory);
        return EngineOnce(std::atoi(argv[2]));
    }
    return Compare(argc > 1 ? std::atoi(argv[1]) : 3, std::vector<std::string>(argv + std::min(argc, 2), argv + argc));
}
