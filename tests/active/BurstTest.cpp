// ACTIVE_STATIC_MONITORING of bursts from many reliable keep-all Cyclone DDS writers in several
// processes (cyclone/burst_pub.c): every sample is delivered. The writers block while the engine falls
// behind, so a busy machine makes the test slower but loses no sample at the source: once each writer
// has every sample acknowledged, a count short of all of them is the engine's loss.
// VT_BURST="PROCESSES WRITERS BURSTS SAMPLES" runs another size by hand (the full size is "4 8 5 1000").

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "ActiveTestSupport.h"
#include "support/PeerProcess.h"

namespace activetest {
namespace {

using testsupport::PeerProcess;

// Counts the samples with data; the instances that lose their writers as the processes end come after.
class CountingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override {
        if (json.find("\"valid_data\":1") == std::string::npos) return;
        ++count;
        last = std::chrono::steady_clock::now().time_since_epoch().count();
    }
    std::atomic<std::size_t> count{0};
    std::atomic<std::chrono::steady_clock::rep> last{0};
};

TEST(Bursts, ManyReliableWritersInSeveralProcessesAreDeliveredWhole) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer slows the engine several times over: fewer samples, the same paths.
    int processes = 2, writers = 4, bursts = 2, samples = 300;
#else
    // Enough for the kernel's socket buffer (4 MiB here) to overflow within the first burst.
    int processes = 4, writers = 8, bursts = 3, samples = 500;
#endif
    if (const char* size = std::getenv("VT_BURST")) std::istringstream(size) >> processes >> writers >> bursts >> samples;
    const std::size_t expected = std::size_t(processes) * writers * bursts * samples;

    CountingListener listener;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, 82, kDataDir + "/bounds"));
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();

    const auto startMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch() + 4s)
                             .count();
    const auto start = std::chrono::steady_clock::now() + 4s;
    std::vector<std::unique_ptr<PeerProcess>> publishers;
    for (int p = 0; p < processes; ++p) {
        // Within the test's own time bound; a loaded 2-core machine takes a small share of it.
        publishers.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{
            "timeout", "200", VT_BURST_PUB, "82", std::to_string(p), std::to_string(writers), std::to_string(bursts),
            std::to_string(samples), std::to_string(startMs)}));
        ASSERT_TRUE(publishers.back()->Started());
    }
    for (auto& publisher : publishers) EXPECT_EQ(publisher->Wait(), 0) << publisher->Output();
    // Acknowledged samples wait in the readers' histories: the workers deliver them within moments.
    Eventually([&] { return listener.count.load() >= expected; }, 30s);
    std::this_thread::sleep_for(200ms);
    const auto lastAt = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(listener.last.load()));
    const double seconds = std::chrono::duration<double>(lastAt - start).count();
    std::cout << listener.count.load() << " of " << expected << " samples, the last " << seconds
              << " s after the first burst began\n";
    EXPECT_EQ(listener.count.load(), expected) << LogText();
}

}  // namespace
}  // namespace activetest
