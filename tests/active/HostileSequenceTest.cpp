// ACTIVE_STATIC_MONITORING with a reliable and a best-effort reader, beside an in-process peer whose
// best-effort writer writes every 20 ms. Crafted HEARTBEATs and GAPs in the name of the peer's reliable
// writer: many that Fast DDS ignores (an old count, another participant named by INFO_DST, a reader that
// does not exist) before one it takes, many it takes each moving the writer on, GAPs over what the
// reader has and GAPs far ahead of the writer. Throughout, the best-effort
// writer's samples keep coming with no pause over a second and memory stays within 100 MB of the start;
// Shutdown then returns within a second.

#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "ActiveTestSupport.h"
#include "HostileCraft.h"

namespace activetest {
namespace {

using namespace hostile;
using Clock = std::chrono::steady_clock;

const std::string kFolder = kDataDir + "/hostile";
constexpr std::uint64_t kStep = 65536;

// When each sample of the best-effort topic came.
class PaceListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override {
        const auto sample = nlohmann::json::parse(json);
        std::lock_guard lock(mutex);
        if (sample["SampleMetaData"]["CommonMetaData"]["topic_name"] == "BestEffort") arrivals.push_back(Clock::now());
        else reliable.insert(sample["SampleData"]["id"].get<std::int32_t>());
    }

    // The longest time without a best-effort sample since `from` (until now).
    Clock::duration LongestPauseSince(Clock::time_point from) {
        std::lock_guard lock(mutex);
        Clock::time_point last = from;
        Clock::duration longest{};
        for (const auto at : arrivals) {
            if (at < from) continue;
            longest = std::max(longest, at - last);
            last = at;
        }
        return std::max(longest, Clock::now() - last);
    }

    bool SeenReliable(std::int32_t id) {
        std::lock_guard lock(mutex);
        return reliable.count(id) > 0;
    }

private:
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    std::set<std::int32_t> reliable;
};

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Datagrams in a reliable writer's name (`c`), its next sequence number `next` at the time.
struct Case {
    std::string test;  // the test's name
    std::function<std::vector<Bytes>(const Craft& c, std::uint64_t next)> datagrams;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.test; }

const Bytes kOtherParticipant(12, 0x5D);

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // 500 that Fast DDS ignores, each moving the writer on by 65,536, then one it takes. It takes a
        // writer's HEARTBEAT only with a count above the last it took.
        {"HeartbeatsOfAnOldCountThenOneTaken",
         [](const Craft& c, std::uint64_t next) {
             std::vector<Bytes> out;
             for (std::uint64_t i = 1; i <= 500; ++i) out.push_back(c.Message({c.Heartbeat(next + i * kStep, next + i * kStep, 0)}));
             out.push_back(c.Message({c.Heartbeat(next + 500 * kStep + 1, next + 500 * kStep + 1, 0x7FFFFFF0)}));
             return out;
         }},
        {"HeartbeatsToAnotherParticipantThenOneToAnyone",
         [](const Craft& c, std::uint64_t next) {
             std::vector<Bytes> out;
             for (std::uint32_t i = 1; i <= 500; ++i)
                 out.push_back(c.Message({Craft::InfoDst(kOtherParticipant), c.Heartbeat(next + i * kStep, next + i * kStep, 1000 + i)}));
             out.push_back(c.Message({c.Heartbeat(next + 500 * kStep + 1, next + 500 * kStep + 1, 0x7FFFFFF0)}));
             return out;
         }},
        {"HeartbeatsToNoSuchReaderThenOneToAnyone",
         [](const Craft& c, std::uint64_t next) {
             std::vector<Bytes> out;
             for (std::uint32_t i = 1; i <= 500; ++i)
                 out.push_back(c.Message({c.Heartbeat(next + i * kStep, next + i * kStep, 1000 + i, 0x00ABCD07)}));
             out.push_back(c.Message({c.Heartbeat(next + 500 * kStep + 1, next + 500 * kStep + 1, 0x7FFFFFF0)}));
             return out;
         }},
        // Each GAP follows on from the last, from the writer's first sequence number.
        {"GapsToAnotherParticipantThenAHeartbeatToAnyone",
         [](const Craft& c, std::uint64_t) {
             std::vector<Bytes> out;
             for (std::uint64_t i = 0; i < 500; ++i)
                 out.push_back(c.Message({Craft::InfoDst(kOtherParticipant), c.Gap(1 + i * kStep, 1 + (i + 1) * kStep)}));
             out.push_back(c.Message({c.Heartbeat(500 * kStep + 2, 500 * kStep + 2, 0x7FFFFFF0)}));
             return out;
         }},
        // Fast DDS steps over every number of a GAP's range, also those the reader has.
        {"GapsOverWhatTheReaderHas",
         [](const Craft& c, std::uint64_t next) {
             std::vector<Bytes> out;
             for (int i = 0; i < 500; ++i) out.push_back(c.Message({c.Gap(1, next + kStep)}));
             return out;
         }},
        // 300 that Fast DDS takes, each moving the writer on.
        {"HeartbeatsTakenEachMovingOn",
         [](const Craft& c, std::uint64_t next) {
             std::vector<Bytes> out;
             for (std::uint32_t i = 1; i <= 300; ++i)
                 out.push_back(c.Message({c.Heartbeat(next + i * kStep, next + i * kStep, 0x10000000 + i)}));
             return out;
         }},
        // 200 GAPs of 65,536 sequence numbers each: Fast DDS keeps each number a GAP names ahead of what
        // it has as an entry of a set.
        {"GapsFarAhead",
         [](const Craft& c, std::uint64_t next) {
             std::vector<Bytes> out;
             const std::uint64_t far = next + (std::uint64_t{1} << 30);
             for (std::uint64_t i = 0; i < 200; ++i) out.push_back(c.Message({c.Gap(far + i * kStep, far + (i + 1) * kStep)}));
             return out;
         }},
    };
    return cases;
}

class HostileSequenceNumbers : public testing::TestWithParam<Case> {};

TEST_P(HostileSequenceNumbers, NoneStallsAnotherWriterGrowsMemoryOrHoldsUpShutdown) {
    constexpr std::int32_t kDomain = 86;
    PaceListener listener;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, kDomain, kFolder));
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    Peer peer(kDomain, kFolder + "/1_types.xml");
    auto paced = peer.Writer("BestEffort", "Hst::Note");
    auto writer = peer.Writer("Reliable", "Hst::Note");
    ASSERT_TRUE(Eventually([&] { return paced->MatchedReaders() > 0 && writer->MatchedReaders() > 0; }));
    std::int32_t id = 0;
    ASSERT_TRUE(Eventually([&] {
        writer->Write(Note(++id));
        std::this_thread::sleep_for(20ms);
        return listener.SeenReliable(id);
    }));
    std::atomic<bool> pacing{true};
    std::thread pacer([&] {
        for (std::int32_t n = 1; pacing; ++n) {
            paced->Write(Note(n));
            std::this_thread::sleep_for(20ms);
        }
    });
    ASSERT_TRUE(Eventually([&] { return listener.LongestPauseSince(Clock::now() - 100ms) < 100ms; }));
    const std::size_t residentAtStart = ResidentBytes();
    const auto sent = Clock::now();
    for (const auto& datagram : GetParam().datagrams(Craft{writer->WriterGuid()}, static_cast<std::uint64_t>(id) + 1))
        SendToDomain(kDomain, datagram);
    std::this_thread::sleep_for(1500ms);
    const auto pause = listener.LongestPauseSince(sent);
    EXPECT_LT(pause, 1s) << "the best-effort writer paused for "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(pause).count() << " ms";
    // Memory once the receive thread is through with the datagrams.
    Eventually([&] { return listener.LongestPauseSince(Clock::now() - 200ms) < 100ms; }, 60s);
    const std::size_t resident = ResidentBytes();
    EXPECT_LT(resident, residentAtStart + (std::size_t{100} << 20))
        << "resident memory grew from " << (residentAtStart >> 20) << " MB to " << (resident >> 20) << " MB";
    pacing = false;
    pacer.join();
    const auto shutdown = Clock::now();
    engine.Shutdown();
    const auto took = Clock::now() - shutdown;
    EXPECT_LT(took, 1s) << "Shutdown took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileSequenceNumbers, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& param) { return param.param.test; });

}  // namespace
}  // namespace activetest
