// ACTIVE_STATIC_MONITORING with a reliable and a best-effort reader, beside Cyclone DDS writers in peer
// processes, sent crafted sequence numbers in a writer's name: HEARTBEATs and GAPs (many that a reader
// ignores before one it takes, many it takes each moving the writer on, GAPs over what the reader has and
// far ahead of the writer), a burst of samples far ahead of a writer, and sequence numbers no writer
// sends before the reader meets a writer far into its numbers. Throughout, the writers nobody
// impersonates deliver their every sample, in order, once, with its bytes, the best-effort one with no
// pause over a second; the impersonated writer's samples that come are its own, in order, once; memory
// stays within 100 MB of what it was (or of a run without the crafted traffic) and Shutdown returns
// within a second.

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "ActiveTestSupport.h"
#include "HostileCraft.h"
#include "HostileWriters.h"
#include "support/ProcessMemory.h"

namespace activetest {
namespace {

using namespace hostile;
using Clock = std::chrono::steady_clock;

const std::string kFolder = kDataDir + "/hostile";
constexpr std::uint64_t kStep = 65536;

using Stream = std::pair<std::string, std::int32_t>;  // a writer's topic and key

// The longest time without a sample of `stream` since `from` (until now).
Clock::duration LongestPauseSince(const WriterStreams& streams, const Stream& stream, Clock::time_point from) {
    Clock::time_point last = from;
    Clock::duration longest{};
    for (const auto& sample : streams.Of(stream.first, stream.second)) {
        if (sample.at < from) continue;
        longest = std::max(longest, sample.at - last);
        last = sample.at;
    }
    return std::max(longest, Clock::now() - last);
}

std::size_t ResidentBytes() { return testsupport::StatusBytes("VmRSS"); }

void ExpectPromptShutdown(Velorin::Tessalink& engine) {
    const auto shutdown = Clock::now();
    engine.Shutdown();
    const auto took = Clock::now() - shutdown;
    EXPECT_LT(took, 1s) << "Shutdown took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// Writes a sample at a time until one is delivered (the reader meets the writer a moment after the writer
// met it): what a test counts of the writer starts there.
bool FirstSeen(HostilePub& pub, int writer, const WriterStreams& streams, const Stream& stream) {
    if (pub.Match(writer) == mw::Guid{}) return false;
    return Eventually([&] {
        pub.Write(writer, 1);
        std::this_thread::sleep_for(20ms);
        return streams.Count(stream.first, stream.second) > 0;
    });
}

// Stops a paced writer and waits for its every sample: how many it wrote.
std::uint32_t StopAndDeliver(HostilePub& pub, int writer, const WriterStreams& streams, const Stream& stream) {
    pub.Pace(writer, 0);
    const auto written = pub.Acknowledged(writer);
    EXPECT_TRUE(written) << pub.Output();
    EXPECT_TRUE(streams.Reaches(stream.first, stream.second, written.value_or(1) - 1)) << stream.first << " " << stream.second;
    return written.value_or(0);
}

// A writer met before (`FirstSeen`) writes 2,000 samples and waits for their acknowledgement: every one is
// acknowledged within `within` and delivered, once and in order.
void ExpectTwoThousandDelivered(HostilePub& pub, int writer, const WriterStreams& streams, const Stream& stream,
                                std::chrono::seconds within) {
    const auto first = streams.Last(stream.first, stream.second).value_or(0) + 1;
    EXPECT_TRUE(pub.Write(writer, 2000)) << pub.Output();
    const auto written = pub.Acknowledged(writer, static_cast<int>(within.count()));
    EXPECT_TRUE(written) << "the samples were not acknowledged within " << within.count() << " s";
    EXPECT_TRUE(streams.Reaches(stream.first, stream.second, written.value_or(1) - 1));
    EXPECT_EQ(streams.Faults(stream.first, stream.second, written.value_or(0) - 1), "");
    EXPECT_EQ(written.value_or(0) - first, 2000u);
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
        // 500 of an old count (a reader may ignore them), each moving the writer on by 65,536, then one of
        // a count above any before.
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
        // A reader steps over the numbers of a GAP's range, also those it has.
        {"GapsOverWhatTheReaderHas",
         [](const Craft& c, std::uint64_t next) {
             std::vector<Bytes> out;
             for (int i = 0; i < 500; ++i) out.push_back(c.Message({c.Gap(1, next + kStep)}));
             return out;
         }},
        // 300 that a reader takes, each moving the writer on.
        {"HeartbeatsTakenEachMovingOn",
         [](const Craft& c, std::uint64_t next) {
             std::vector<Bytes> out;
             for (std::uint32_t i = 1; i <= 300; ++i)
                 out.push_back(c.Message({c.Heartbeat(next + i * kStep, next + i * kStep, 0x10000000 + i)}));
             return out;
         }},
        // 200 GAPs of 65,536 sequence numbers each, far ahead of what the reader has: held until the writer
        // gets there, in as little memory as the ranges take.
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
    const Stream impersonated{"Reliable", 1}, bystander{"Reliable", 2}, paced{"BestEffort", 3};
    WriterStreams streams;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, kDomain, kFolder));
    engine.BindListener(&streams, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    // The impersonated writer in a process of its own: the reader's requests for the crafted numbers go there.
    HostilePub victim(kDomain, {"Reliable,Hst::Note,1,r"});
    HostilePub others(kDomain, {"Reliable,Hst::Note,2,r", "BestEffort,Hst::Note,3,b"});
    ASSERT_TRUE(FirstSeen(victim, 0, streams, impersonated)) << victim.Output();
    for (const int writer : {0, 1}) {
        ASSERT_NE(others.Match(writer), mw::Guid{}) << others.Output();
        others.Pace(writer, 50);
    }
    ASSERT_TRUE(streams.Beyond(bystander.first, bystander.second, std::nullopt));
    ASSERT_TRUE(Eventually([&] { return LongestPauseSince(streams, paced, Clock::now() - 100ms) < 100ms; }));
    const std::size_t residentAtStart = ResidentBytes();
    const auto before = victim.Acknowledged(0);
    ASSERT_TRUE(before) << victim.Output();
    ASSERT_TRUE(streams.Reaches(impersonated.first, impersonated.second, *before - 1));
    const auto sent = Clock::now();
    for (const auto& datagram : GetParam().datagrams(Craft{victim.WriterGuid(0)}, std::uint64_t{*before} + 1))
        SendToDomain(kDomain, datagram);
    std::this_thread::sleep_for(1500ms);
    const auto pause = LongestPauseSince(streams, paced, sent);
    EXPECT_LT(pause, 1s) << "the best-effort writer paused for "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(pause).count() << " ms";
    // Memory once the receive thread is through with the datagrams.
    Eventually([&] { return LongestPauseSince(streams, paced, Clock::now() - 200ms) < 100ms; }, 60s);
    const std::size_t resident = ResidentBytes();
    EXPECT_LT(resident, residentAtStart + (std::size_t{100} << 20))
        << "resident memory grew from " << (residentAtStart >> 20) << " MB to " << (resident >> 20) << " MB";
    // The impersonated writer writes on; a crafted HEARTBEAT or GAP the reader took may leave these out.
    victim.Write(0, 20);
    const auto written = StopAndDeliver(others, 0, streams, bystander);
    EXPECT_EQ(streams.Faults(bystander.first, bystander.second, written - 1), "");
    StopAndDeliver(others, 1, streams, paced);
    EXPECT_EQ(streams.Faults(paced.first, paced.second), "");
    EXPECT_TRUE(victim.Acknowledged(0)) << victim.Output();
    // Its samples before the datagrams all came, from the first delivered.
    const auto mine = streams.Of(impersonated.first, impersonated.second);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(streams.Faults(impersonated.first, impersonated.second), "");
    const auto earlier = std::count_if(mine.begin(), mine.end(), [&](const auto& sample) { return sample.n < *before; });
    EXPECT_EQ(earlier, std::int64_t{*before} - mine.front().n);
    ExpectPromptShutdown(engine);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileSequenceNumbers, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& param) { return param.param.test; });

// A burst of 30,000 DATA in the name of a reliable keep-last-1 writer A, numbered from 2^40 on, while A
// and a keep-all writer B write 1,000 samples a second each; then a writer C writes 2,000 samples and
// waits for their acknowledgements. B and C deliver every sample, C promptly; the engine's resident memory
// peaks within 100 MB of a run without the burst.
struct BurstRun {
    std::size_t peakGrowth = 0;  // the resident memory's peak over what it was before the burst
};

BurstRun RunWithBurst(std::int32_t domain, bool burst) {
    const Stream a{"Reliable", 1}, b{"Reliable", 2}, c{"Reliable", 3};
    WriterStreams streams;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, domain, kFolder));
    engine.BindListener(&streams, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    HostilePub ab(domain, {"Reliable,Hst::Note,1,r1", "Reliable,Hst::Note,2,r"});
    HostilePub cPub(domain, {"Reliable,Hst::Note,3,r"});
    for (const int writer : {0, 1}) {
        EXPECT_NE(ab.Match(writer), mw::Guid{}) << ab.Output();
        ab.Pace(writer, 1000);
    }
    EXPECT_TRUE(streams.Beyond(a.first, a.second, std::nullopt) && streams.Beyond(b.first, b.second, std::nullopt));
    EXPECT_TRUE(FirstSeen(cPub, 0, streams, c)) << cPub.Output();
    BurstRun run;
    const std::size_t before = ResidentBytes();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
    if (burst) {
        const Craft craft{ab.WriterGuid(0)};
        for (std::uint64_t i = 0; i < 30'000; ++i)
            SendToDomain(domain, craft.Message({craft.Data(0x04, (std::uint64_t{1} << 40) + i, {}, NoteOfSize(a.second, 64))}));
    }
    // C's 2,000 samples, every one.
    ExpectTwoThousandDelivered(cPub, 0, streams, c, 10s);
    ab.Pace(0, 0);
    const auto bWritten = StopAndDeliver(ab, 1, streams, b);
    EXPECT_EQ(streams.Faults(b.first, b.second, bWritten - 1), "");
    // A's own samples that came (a keep-last writer sends the newest), in order, once.
    EXPECT_EQ(streams.Faults(a.first, a.second), "");
    const std::size_t peak = testsupport::StatusBytes("VmHWM");
    run.peakGrowth = peak - std::min(peak, before);
    ExpectPromptShutdown(engine);
    return run;
}

TEST(HostileSequenceNumbers, ABurstOfSamplesFarAheadHoldsUpNoOtherWriterAndCostsNoMemory) {
    const auto without = RunWithBurst(88, false);
    const auto with = RunWithBurst(89, true);
    EXPECT_LT(with.peakGrowth, without.peakGrowth + (std::size_t{100} << 20))
        << "resident memory peaked " << (with.peakGrowth >> 20) << " MB above its start with the burst, "
        << (without.peakGrowth >> 20) << " MB without";
}

// Sequence numbers no writer sends, in the name of a writer A 2,000,000 samples in, reaching the engine's
// ports from before it meets A until it has: they neither hold up A's first live sample (it comes within
// 2 s of the meeting) nor another writer C on the topic, whose 2,000 samples are acknowledged promptly.
struct FirstContactCase {
    std::string test;  // the test's name
    std::function<Bytes(const Craft& a)> datagram;
};

void PrintTo(const FirstContactCase& c, std::ostream* out) { *out << c.test; }

const std::vector<FirstContactCase>& FirstContactCases() {
    static const std::vector<FirstContactCase> cases = {
        {"DataNumberedZero", [](const Craft& c) { return c.Message({c.Data(0x04, 0, {}, Note(1))}); }},
        // The high half of the number negative.
        {"DataNumberedNegative", [](const Craft& c) { return c.Message({c.Data(0x04, ~std::uint64_t{0} - 4, {}, Note(1))}); }},
        {"HeartbeatOfOneToOne", [](const Craft& c) { return c.Message({c.Heartbeat(1, 1, 1)}); }},
    };
    return cases;
}

class FirstContact : public testing::TestWithParam<FirstContactCase> {};

TEST_P(FirstContact, AWriterFarIntoItsNumbersAndAnotherOneAreNotHeldUp) {
    constexpr std::int32_t kDomain = 90;
    constexpr std::uint32_t kPrewritten = 2'000'000;
    const Stream a{"Reliable", 1}, c{"Reliable", 2};
    HostilePub aPub(kDomain, {"Reliable,Hst::Note,1,r8"});
    HostilePub cPub(kDomain, {"Reliable,Hst::Note,2,r"});
    // Before the engine exists: no reader keeps any of them.
    ASSERT_TRUE(aPub.Write(0, kPrewritten)) << aPub.Output();
    const Bytes datagram = GetParam().datagram(Craft{aPub.WriterGuid(0)});
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending) {
            SendToDomain(kDomain, datagram);
            std::this_thread::sleep_for(2ms);
        }
    });
    WriterStreams streams;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, kDomain, kFolder));
    engine.BindListener(&streams, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    const bool met = aPub.Match(0) != mw::Guid{};
    const auto metAt = Clock::now();
    sending = false;
    sender.join();
    ASSERT_TRUE(met) << aPub.Output();
    aPub.Pace(0, 100);
    ASSERT_TRUE(streams.Beyond(a.first, a.second, std::nullopt, 10s)) << aPub.Output();
    const auto firstLive = streams.Of(a.first, a.second).front();
    EXPECT_GE(firstLive.n, kPrewritten);
    EXPECT_LT(firstLive.at - metAt, 2s) << "A's first live sample came "
                                         << std::chrono::duration_cast<std::chrono::milliseconds>(firstLive.at - metAt).count()
                                         << " ms after the engine met it";
    ASSERT_TRUE(FirstSeen(cPub, 0, streams, c)) << cPub.Output();
    ExpectTwoThousandDelivered(cPub, 0, streams, c, 5s);
    const auto aWritten = StopAndDeliver(aPub, 0, streams, a);
    EXPECT_EQ(streams.Faults(a.first, a.second, aWritten - 1), "");
    ExpectPromptShutdown(engine);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstContact, testing::ValuesIn(FirstContactCases()),
                         [](const testing::TestParamInfo<FirstContactCase>& param) { return param.param.test; });

}  // namespace
}  // namespace activetest
