// Shutdown and RemoveReader of the active engine with SAMPLES samples (1,000,000 unless given) in the
// way: a reliable keep-all writer whose samples a ddsperf subscriber stopped with SIGSTOP never
// acknowledges, a reader with the samples its busy worker has not taken yet, and a TRANSIENT_LOCAL keep-all
// writer that keeps every sample for late joiners. Prints each time and
// the time the injections took. Uses the public interface only: with LD_LIBRARY_PATH it runs an earlier
// build's library just as well, where a call that has not returned after the watchdog's time ends the
// run with that figure.
//
// Starts DDS participants: run it inside a loopback-only network namespace.
//   bench_teardown [SAMPLES] [WATCHDOG_SECONDS] [writer|reader|kept]   (all unless one is named)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "Velorin/EngineListenerEventsOptions.h"
#include "Velorin/Tessalink.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kFolder = std::string(VT_BENCH_DATA_DIR) + "/teardown";
const std::string kTopic = "DDSPerfRDataKS";
const std::string kWriter = kTopic + "_DW";
int watchdogSeconds = 600;

std::string Sample(int seq) {
    return R"({"SampleData":{"seq":)" + std::to_string(seq) + R"(,"keyval":)" + std::to_string(seq % 16) +
           R"(,"baggage":[]}})";
}

Velorin::EngineConfiguration Configuration(int domain) {
    Velorin::EngineConfiguration configuration;
    configuration.engineOperationMode = Velorin::EngineOperationMode::FULL_ACTIVE_STATIC;
    configuration.ddsConfigurationFilesPath = {kFolder};
    configuration.enableJsonOutput = true;
    configuration.domainId = domain;
    configuration.domainParticipantName = "Participants::Teardown";
    configuration.threadPoolSize = 1;
    return configuration;
}

// Runs the call and prints how long it took; a call still running after the watchdog's time ends the
// program.
double Timed(const char* what, const std::function<void()>& call) {
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        const auto end = Clock::now() + std::chrono::seconds(watchdogSeconds);
        while (!returned.load() && Clock::now() < end) std::this_thread::sleep_for(10ms);
        if (returned.load()) return;
        std::printf("  %s had not returned after %d s\n", what, watchdogSeconds);
        std::fflush(stdout);
        std::_Exit(3);
    });
    const auto start = Clock::now();
    call();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    returned = true;
    watchdog.join();
    std::printf("  %s: %.3f s\n", what, seconds);
    std::fflush(stdout);
    return seconds;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " " + five;
}

// A ddsperf subscriber in a process group of its own, so that SIGSTOP reaches it, with a lease longer than
// the run unless CYCLONEDDS_URI sets one.
pid_t StartSubscriber(int domain, const std::string& output) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // Stopped, its participant would be dropped once its lease ended, and with it what the writer holds
        // (unless CYCLONEDDS_URI says otherwise).
        setenv("CYCLONEDDS_URI", "<Discovery><LeaseDuration>3600s</LeaseDuration></Discovery>", 0);
        if (std::freopen(output.c_str(), "w", stdout) == nullptr) std::_Exit(1);
        execlp("ddsperf", "ddsperf", "-i", std::to_string(domain).c_str(), "-n", "16", "sub", nullptr);
        std::_Exit(1);
    }
    return pid;
}

void UnacknowledgedWriter(int samples) {
    constexpr int kDomain = 93;
    const std::string output = (std::filesystem::temp_directory_path() / ("vt-teardown-" + std::to_string(getpid()))).string();
    const pid_t subscriber = StartSubscriber(kDomain, output);
    Velorin::Tessalink engine;
    engine.Init(Configuration(kDomain));
    engine.Run();
    engine.AddWriter(kTopic, "KeyedSeq", "Qos::Reliable");
    // The subscriber reports once a second what it received: it has matched the writer.
    for (int i = 0; i < 3000; ++i) {
        engine.InjectMessage(kWriter, Sample(0), true, false, false);
        std::this_thread::sleep_for(20ms);
        std::ifstream file(output);
        std::stringstream text;
        text << file.rdbuf();
        if (text.str().find("total") != std::string::npos) break;
    }
    kill(-subscriber, SIGSTOP);
    Timed("injecting into a writer that no reader acknowledges", [&] {
        for (int i = 1; i <= samples; ++i) engine.InjectMessage(kWriter, Sample(i), true, false, false);
    });
    Timed("Shutdown", [&] { engine.Shutdown(); });
    kill(-subscriber, SIGCONT);
    kill(-subscriber, SIGTERM);
    waitpid(subscriber, nullptr, 0);
    std::filesystem::remove(output);
}

class SlowListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string&) override {
        ++received;
        std::this_thread::sleep_for(1ms);
    }
    std::atomic<long> received{0};
};

void WaitingReader(int samples) {
    constexpr int kDomain = 94;
    Velorin::Tessalink engine;
    SlowListener listener;
    engine.Init(Configuration(kDomain));
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    engine.AddWriter(kTopic, "KeyedSeq", "Qos::Reliable");
    engine.AddReader(kTopic, "KeyedSeq", "Qos::Reliable", "");
    Timed("injecting into the engine's own busy reader", [&] {
        for (int i = 1; i <= samples; ++i) engine.InjectMessage(kWriter, Sample(i), true, false, false);
    });
    std::printf("  the listener had received %ld of them\n", listener.received.load());
    Timed("RemoveReader", [&] { engine.RemoveReader(kTopic); });
    Timed("Shutdown", [&] { engine.Shutdown(); });
}

// A TRANSIENT_LOCAL keep-all writer that no reader has matched keeps every sample for late joiners.
void KeptForLateJoiners(int samples) {
    constexpr int kDomain = 95;
    Velorin::Tessalink engine;
    engine.Init(Configuration(kDomain));
    engine.Run();
    engine.AddWriter(kTopic, "KeyedSeq", "Qos::TransientLocal");
    Timed("injecting into a writer that keeps them for late joiners", [&] {
        for (int i = 1; i <= samples; ++i) engine.InjectMessage(kWriter, Sample(i), true, false, false);
    });
    Timed("Shutdown", [&] { engine.Shutdown(); });
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::atoi(argv[1]) : 1000000;
    if (argc > 2) watchdogSeconds = std::atoi(argv[2]);
    const std::string only = argc > 3 ? argv[3] : "";
    const auto logs = std::filesystem::temp_directory_path() / ("vt-teardown-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(logs);
    Velorin::FactoryConfiguration factory;
    factory.loggerConfiguration.path = logs.string();
    factory.loggerConfiguration.verbosity = Velorin::warning;
    Velorin::Tessalink::SetFactoryConfiguration(factory);
    std::printf("library %s, %d samples (load %s)\n", Velorin::Tessalink::Version().c_str(), samples,
                LoadAverage().c_str());
    if (only.empty() || only == "writer") {
        std::printf("writer with unacknowledged samples:\n");
        UnacknowledgedWriter(samples);
    }
    if (only.empty() || only == "reader") {
        std::printf("reader with samples waiting (load %s):\n", LoadAverage().c_str());
        WaitingReader(samples);
    }
    if (only.empty() || only == "kept") {
        std::printf("writer keeping its samples for late joiners (load %s):\n", LoadAverage().c_str());
        KeptForLateJoiners(samples);
    }
    std::filesystem::remove_all(logs);
    return 0;
}
