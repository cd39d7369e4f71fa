// Our transport alone: a reader of ddsperf's data topic, with the QoS the active benchmark's readers
// have, served by a wait set as the active engine's readers are, that counts samples and dissects
// nothing. Started by bench_active_monitoring next to our engine and `ddsperf sub`, it tells how much
// of the gap to ddsperf lies in the transport (Cyclone DDS) and how much in the dissection.
//
// Starts DDS participants: run it inside a loopback-only network namespace.
//   bench_transport_reader DOMAIN TOPIC TYPE_NAME SECONDS
// Prints "count N rate R lost L": R counts from the first to the last sample, L the gaps in ddsperf's
// sequence numbers.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "middleware/transport/Participant.h"
#include "middleware/transport/waitset/AsyncWaitSet.h"
#include "middleware/xml/TypeLoader.h"

namespace {

// The active engine's readers take this many samples per dispatch.
constexpr std::size_t kSamplesPerDispatch = 32;

mw::XmlTree ReliableKeepAll()
{
    mw::XmlTree reliability{"reliability", {}, {}, {mw::XmlTree{"kind", {}, "RELIABLE_RELIABILITY_QOS", {}}}};
    mw::XmlTree history{"history", {}, {}, {mw::XmlTree{"kind", {}, "KEEP_ALL_HISTORY_QOS", {}}}};
    return mw::XmlTree{"datareader_qos", {}, {}, {reliability, history}};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_transport_reader DOMAIN TOPIC TYPE_NAME SECONDS\n");
        return 2;
    }
    const int domain = std::atoi(argv[1]);
    const std::string topicName = argv[2];
    const std::string typeName = argv[3];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));

    mw::TypeRegistry registry;
    mw::LoadTypesFromFile(std::string(VT_BENCH_DATA_DIR) + "/active/1_types.xml", registry);
    auto participant = mw::Participant::Create(domain, {});
    participant->RegisterType(typeName, registry.Find(typeName));
    auto reader = participant->CreateSubscriber()->CreateDataReader(participant->CreateTopic(topicName, typeName),
                                                                    ReliableKeepAll(), "Bench");

    std::mutex mutex;
    std::uint64_t count = 0;
    std::uint32_t lowest = ~std::uint32_t{0};
    std::uint32_t highest = 0;
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point last;
    mw::AsyncWaitSet waitSet("BenchReader", 4);
    auto condition = reader->DataAvailableCondition();
    condition->SetHandler([&] {
        const auto taken = reader->Take(kSamplesPerDispatch);
        waitSet.Unlock(*condition);
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        for (const auto& sample : taken) {
            if (!sample.info.valid_data || sample.data.size() < 8) continue;
            // ddsperf writes little-endian CDR: seq is the first member.
            std::uint32_t seq = 0;
            std::memcpy(&seq, sample.data.data() + 4, sizeof seq);
            if (count++ == 0) first = now;
            last = now;
            lowest = std::min(lowest, seq);
            highest = std::max(highest, seq);
        }
    });
    waitSet.Attach(condition);
    waitSet.Start();
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waitSet.Stop();

    std::lock_guard lock(mutex);
    const double seconds = std::chrono::duration<double>(last - first).count();
    const std::uint64_t span = count > 0 && highest >= lowest ? std::uint64_t{highest} - lowest + 1 : 0;
    std::printf("count %llu rate %.0f lost %llu\n", static_cast<unsigned long long>(count),
                seconds > 0 ? static_cast<double>(count - 1) / seconds : 0.0,
                static_cast<unsigned long long>(span > count ? span - count : 0));
    return 0;
}
