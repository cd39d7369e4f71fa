// What a reliable keep-all writer of the active engine (unlimited resources) delivers and costs, with Cyclone
// DDS readers of numbered samples.
//   cases: the cases of tests/active/KeepAllDeliveryTest.cpp, timed (SAMPLES each, 20,000 unless given): how
//     long the injections took, when each live reader had every sample and the longest its count stood
//     still meanwhile, whether they came in order, and Shutdown; and a killed reader whose lease ends while
//     writes go on.
//   writers: WRITERS writers (200 unless given) each holding SAMPLES samples (4,200 unless given) that a
//     stopped reader never acknowledges: the threads of the process, the HEARTBEAT submessages a second on
//     loopback (tshark, over 10 s) and the CPU the process takes a second meanwhile, then Shutdown.
// Uses the public interface only: with LD_LIBRARY_PATH it runs an earlier build's library just as well.
//
// Starts DDS participants and captures on loopback: run it inside a loopback-only network namespace.
//   bench_keep_all_delivery cases [SAMPLES] [PART_OF_A_CASE_NAME]
//   bench_keep_all_delivery writers [WRITERS] [SAMPLES]

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "Velorin/Tessalink.h"
#include "support/PeerProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::PeerProcess;

// Bench data folder holding the type and participant files; HoldingWriters copies 1_types.xml from
// it and uses its 2_participant.xml as a model.
const std::string kFolder = std::string(VT_BENCH_DATA_DIR) + "/delivery";

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sample text for the Numbered writer, e.g. Numbered(5) gives {"SampleData":{"seq":5}}; seq 0 is
// the warm-up sample and 1 to SAMPLES are the counted ones.
std::string Numbered(int seq) { return R"({"SampleData":{"seq":)" + std::to_string(seq) + "}}"; }

// One worker thread with JSON output on; each caller passes its own domain, so main gives every
// case a different one.
Velorin::EngineConfiguration Configuration(int domain, const std::string& folder) {
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = Velorin::EngineOperationMode::FULL_ACTIVE_STATIC;
    configuration.ddsConfigurationFilesPath = {folder};
    configuration.enableJsonOutput = true;
    configuration.domainId = domain;
    configuration.domainParticipantName = "Participants::Delivery";
    configuration.threadPoolSize = 1;
    return configuration;
}

// Polls every 20 ms until `done` holds or `bound` passes, then asks once more, so a condition met
// during the last sleep still counts.
bool Until(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// What a taking reader printed last: numbered samples taken, and whether in order.
std::pair<int, bool> TakenBy(const PeerProcess& reader) {
    // The whole output is scanned and the last match kept, so the answer is the reader's latest
    // line; before any such line it answers {0, true}.
    const std::string output = reader.Output();
    static const std::regex kLine(R"(received (\d+) (in order|out of order))");
    std::pair<int, bool> taken{0, true};
    for (auto it = std::sregex_iterator(output.begin(), output.end(), kLine); it != std::sregex_iterator(); ++it)
        taken = {std::stoi((*it)[1]), (*it)[2] == "in order"};
    return taken;
}

// TAKES readers are the ones waited on, HOLDS readers run in "hold" mode, and KILLED readers get
// SIGKILL halfway through the injections.
enum class Reader { TAKES, HOLDS, KILLED };

struct Case {
    const char* name;
    const char* profile;
    std::vector<Reader> readers;
    bool lateJoiner;
    // The killed reader keeps Cyclone DDS's default lease (10 s), and writes go on, one every 10 ms, until
    // 15 s after the last of the SAMPLES: its participant is dropped while they do.
    bool pastLease = false;
};

// Starts the readers, matches the engine's writer to them, injects SAMPLES timed, then waits on
// each live reader and times Shutdown; the profile name alone picks the durability argument the
// readers get.
void RunCase(const Case& c, int domain, int samples) {
    const bool transient = std::string(c.profile) == "Qos::TransientLocal";
    const auto args = [&](const char* mode) {
        return std::vector<std::string>{"timeout", "900", VT_NUMBERED_SUB, std::to_string(domain),
                                        transient ? "transient-local" : "volatile", mode};
    };
    std::vector<std::unique_ptr<PeerProcess>> readers;
    for (const Reader kind : c.readers) {
        // Without pastLease a killed reader gets a 3600 s lease, so its participant stays matched
        // for the rest of the case; unsetting right after each spawn keeps the setting off every
        // other reader.
        if (kind == Reader::KILLED && !c.pastLease)
            setenv("CYCLONEDDS_URI", "<Discovery><LeaseDuration>3600s</LeaseDuration></Discovery>", 1);
        readers.push_back(std::make_unique<PeerProcess>(args(kind == Reader::HOLDS ? "hold" : "take")));
        unsetenv("CYCLONEDDS_URI");
    }
    Velorin::Tessalink engine;
    engine.Init(Configuration(domain, kFolder));
    engine.Run();
    engine.AddWriter("Numbered", "Delivery::Numbered", c.profile);
    // Injects warm-up samples until every reader has printed "first"; with no reader before (the
    // first case) all_of over an empty list holds at once.
    const bool matched = Until([&] {
        engine.InjectMessage("Numbered_DW", Numbered(0), true, false, false);
        std::this_thread::sleep_for(20ms);
        return std::all_of(readers.begin(), readers.end(),
                           [](const auto& r) { return r->Output().find("first\n") != std::string::npos; });
    }, 60s);
    if (!matched) std::printf("  the readers did not all receive a warm-up sample\n");
    const auto start = Clock::now();
    for (int i = 1; i <= samples; ++i) {
        engine.InjectMessage("Numbered_DW", Numbered(i), true, false, false);
        // Only after injecting half, e.g. 10,000 of 20,000, each killed reader is first waited on
        // until it has taken a sample, then its whole process group is killed.
        if (i != samples / 2) continue;
        for (std::size_t r = 0; r < readers.size(); ++r) {
            if (c.readers[r] != Reader::KILLED) continue;
            Until([&] { return TakenBy(*readers[r]).first > 0; }, 60s);
            readers[r]->SignalGroup(SIGKILL);
        }
    }
    std::printf("  %s: %d injected in %.3f s\n", c.name, samples, Since(start));
    if (c.pastLease) {
        const auto end = Clock::now() + 15s;
        while (Clock::now() < end) {
            // Raising `samples` here also raises the count the live readers must reach below.
            engine.InjectMessage("Numbered_DW", Numbered(++samples), true, false, false);
            std::this_thread::sleep_for(10ms);
        }
        std::printf("    then one every 10 ms for 15 s, %d in all\n", samples);
    }
    // HOLDS and KILLED readers never take everything, so only TAKES readers and the late joiner
    // are waited on.
    std::vector<std::pair<std::string, const PeerProcess*>> live;
    for (std::size_t r = 0; r < readers.size(); ++r)
        if (c.readers[r] == Reader::TAKES) live.emplace_back("reader matched throughout", readers[r].get());
    std::unique_ptr<PeerProcess> late;
    if (c.lateJoiner) {
        // Started after all injections, the late joiner can only get the samples from what the
        // writer kept.
        late = std::make_unique<PeerProcess>(args("take"));
        live.emplace_back("late joiner", late.get());
    }
    for (const auto& [role, reader] : live) {
        // Starting at -1 makes the first poll count as a change, even when nothing has been taken
        // yet.
        int count = -1;
        double stood = 0;
        auto changed = Clock::now();
        Until([&] {
            const int now = TakenBy(*reader).first;
            if (now != count) {
                stood = std::max(stood, Since(changed));
                changed = Clock::now();
                count = now;
            }
            return count >= samples;
        }, 120s);
        // A reader that never reached the total still has its last, unfinished standstill counted.
        if (count < samples) stood = std::max(stood, Since(changed));
        // Since(start) - Since(changed) is the time from the first injection to the reader's last
        // change of count.
        const auto [taken, inOrder] = TakenBy(*reader);
        std::printf("    %s: %d of %d %s, the last %.3f s after the first was injected, longest standstill %.3f s\n",
                    role.c_str(), taken, samples, inOrder ? "in order" : "OUT OF ORDER", Since(start) - Since(changed),
                    stood);
    }
    const auto shutdown = Clock::now();
    engine.Shutdown();
    std::printf("    Shutdown %.3f s (load %s)\n", Since(shutdown), benchprocess::LoadAverage().c_str());
    std::fflush(stdout);
}

// Thread count of this process from the "Threads:" line, parsed after its 8-character prefix; -1
// when no such line is found.
int Threads() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

// User plus system CPU time of the whole process, every thread included.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// HEARTBEAT submessages on loopback over `seconds`, as tshark reads them.
long Heartbeats(int seconds) {
    // Captures loopback for `seconds` into a per-process file, lists each packet's submessage ids
    // with tshark and counts every "0x07" in that text; the search resumes past each match.
    const std::string capture = (std::filesystem::temp_directory_path() / ("vt-heartbeats-" + std::to_string(getpid()) + ".pcap")).string();
    benchprocess::RunToEnd({"tshark", "-i", "lo", "-q", "-a", "duration:" + std::to_string(seconds), "-w", capture});
    const std::string ids = benchprocess::RunToEnd({"tshark", "-r", capture, "-T", "fields", "-e", "rtps.sm.id"});
    std::filesystem::remove(capture);
    long heartbeats = 0;
    for (std::size_t at = ids.find("0x07"); at != std::string::npos; at = ids.find("0x07", at + 4)) ++heartbeats;
    return heartbeats;
}

// Builds a folder with one topic per writer, starts stopped readers and WRITERS reliable writers,
// and measures threads, heartbeats and CPU while every sample stays unacknowledged.
void HoldingWriters(int writers, int samples) {
    constexpr int kDomain = 96;
    const auto folder = std::filesystem::temp_directory_path() / ("vt-keep-all-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kFolder + "/1_types.xml", folder / "1_types.xml");
    {
        std::ofstream participant(folder / "2_participant.xml");
        std::ifstream model(kFolder + "/2_participant.xml");
        std::stringstream text;
        text << model.rdbuf();
        std::string topics;
        for (int w = 1; w <= writers; ++w)
            topics += R"(      <topic name="Numbered)" + std::to_string(w) + R"(" register_type_ref="Delivery::Numbered"/>)" "\n";
        std::string xml = text.str();
        const std::string one = R"(      <topic name="Numbered" register_type_ref="Delivery::Numbered"/>)" "\n";
        // Swaps the model's single Numbered topic line for WRITERS lines named Numbered1,
        // Numbered2 and so on; the model must contain that exact line.
        xml.replace(xml.find(one), one.size(), topics);
        participant << xml;
    }
    // Stopped, the readers' participant would be dropped once its lease ended, and with it what the writers hold.
    setenv("CYCLONEDDS_URI", "<Discovery><LeaseDuration>3600s</LeaseDuration></Discovery>", 1);
    PeerProcess readers({"timeout", "900", VT_NUMBERED_READERS_SUB, std::to_string(kDomain), std::to_string(writers)});
    unsetenv("CYCLONEDDS_URI");
    Velorin::Tessalink engine;
    engine.Init(Configuration(kDomain, folder.string()));
    engine.Run();
    // Writer w writes topic Numbered<w> and takes injections as "Numbered<w>_DW".
    for (int w = 1; w <= writers; ++w) engine.AddWriter("Numbered" + std::to_string(w), "Delivery::Numbered", "Qos::Reliable");
    const bool ready = Until([&] {
        for (int w = 1; w <= writers; ++w) engine.InjectMessage("Numbered" + std::to_string(w) + "_DW", Numbered(0), true, false, false);
        std::this_thread::sleep_for(100ms);
        return readers.Output().find("ready") != std::string::npos;
    }, 120s);
    if (!ready) std::printf("  the readers did not all receive a warm-up sample\n");
    // Stopped readers acknowledge nothing, so every writer keeps every sample injected from here
    // on: by default 200 × 4,200 = 840,000.
    readers.SignalGroup(SIGSTOP);
    const auto start = Clock::now();
    for (int i = 1; i <= samples; ++i)
        for (int w = 1; w <= writers; ++w)
            engine.InjectMessage("Numbered" + std::to_string(w) + "_DW", Numbered(i), true, false, false);
    std::printf("  %d writers, %d samples each injected in %.3f s; threads %d\n", writers, samples, Since(start), Threads());
    // The idle measurement starts 2 s after the injections.
    std::this_thread::sleep_for(2s);
    const double cpu = CpuSeconds();
    const auto idle = Clock::now();
    constexpr int kSeconds = 10;
    const long heartbeats = Heartbeats(kSeconds);
    // The heartbeat rate divides by kSeconds, the capture's length, while CPU is divided by the
    // measured time, which includes starting and reading tshark.
    const double seconds = Since(idle);
    std::printf("  idle: %.1f HEARTBEAT submessages a second over %d s, %.3f s of CPU a second over %.1f s, threads %d (load %s)\n",
                static_cast<double>(heartbeats) / kSeconds, kSeconds, (CpuSeconds() - cpu) / seconds, seconds, Threads(),
                benchprocess::LoadAverage().c_str());
    std::fflush(stdout);
    const auto shutdown = Clock::now();
    engine.Shutdown();
    std::printf("  Shutdown %.3f s\n", Since(shutdown));
    // The readers are resumed only after Shutdown, so Shutdown is timed with nothing acknowledged.
    readers.SignalGroup(SIGCONT);
    std::filesystem::remove_all(folder);
}

}  // namespace

// The factory configuration is set before any engine is made, logging warnings to a per-process
// folder that is removed at the end.
int main(int argc, char** argv) {
    const std::string step = argc > 1 ? argv[1] : "cases";
    const auto logs = std::filesystem::temp_directory_path() / ("vt-keep-all-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(logs);
    Velorin::FactoryConfiguration factory;
    factory.loggerConfiguration.path = logs.string();
    factory.loggerConfiguration.verbosity = Velorin::warning;
    Velorin::Tessalink::SetFactoryConfiguration(factory);
    std::printf("library %s (%s), load %s\n", Velorin::Tessalink::Version().c_str(), benchprocess::LibraryInUse().c_str(),
                benchprocess::LoadAverage().c_str());
    if (step == "writers") {
        HoldingWriters(argc > 2 ? std::atoi(argv[2]) : 200, argc > 3 ? std::atoi(argv[3]) : 4200);
    } else {
        const int samples = argc > 2 ? std::atoi(argv[2]) : 20000;
        const Case cases[] = {
            {"late joiner, no reader before", "Qos::TransientLocal", {}, true},
            {"late joiner beside a reader", "Qos::TransientLocal", {Reader::TAKES}, true},
            {"beside a reader that never takes", "Qos::Reliable", {Reader::TAKES, Reader::HOLDS}, false},
            {"beside a reader killed midway", "Qos::Reliable", {Reader::TAKES, Reader::KILLED}, false},
            {"beside a reader killed midway, its lease ending", "Qos::Reliable", {Reader::TAKES, Reader::KILLED}, false, true},
        };
        const std::string only = argc > 3 ? argv[3] : "";
        // Domains start at 80 and advance even for cases the filter skips, so each case keeps the
        // same domain whatever filter is given.
        int domain = 80;
        for (const auto& c : cases) {
            // With no filter argument `only` is empty and every case name matches.
            if (std::string(c.name).find(only) != std::string::npos) RunCase(c, domain, samples);
            ++domain;
        }
    }
    std::filesystem::remove_all(logs);
    return 0;
}
