// A transient-local reader of ACTIVE_STATIC_MONITORING that joins real Cyclone DDS writers late, beside a
// Cyclone DDS reader joining with it: a writer keeping 8,000 samples hands over its history while it writes
// on, without starving another writer of the topic, and a history is fetched when the reader's first
// message of its writer held no HEARTBEAT. Counts are judged against the Cyclone reader's, which shares the
// machine's load.

#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "ActiveTestSupport.h"
#include "SeqPeers.h"

namespace activetest {
namespace {

using Clock = std::chrono::steady_clock;
using seqpeers::SeqPub;
using testsupport::PeerProcess;

const std::string kFolder = kDataDir + "/sequence";

// When each sample of each key came, with its seq.
class Arrivals : public Velorin::EngineListener {
public:
    struct Sample {
        Clock::time_point at;
        std::uint32_t seq;
    };

    // Read with a plain scan of the fields it needs: at thousands of samples a second, a full parse would
    // cost the listener more than the engine spends on each sample.
    void OnUserDataJson(const std::string& json) override {
        const auto now = Clock::now();
        if (Field(json, "valid_data") != 1) return;
        const auto key = static_cast<std::uint32_t>(Field(json, "keyval"));
        const auto seq = static_cast<std::uint32_t>(Field(json, "seq"));
        std::lock_guard lock(mutex_);
        byKey_[key].push_back({now, seq});
    }

    // The key's samples up to seq `last` that came by `end`.
    std::vector<Sample> Of(std::uint32_t key, Clock::time_point end, std::uint32_t last) const {
        std::lock_guard lock(mutex_);
        std::vector<Sample> samples;
        if (const auto found = byKey_.find(key); found != byKey_.end())
            for (const auto& sample : found->second)
                if (sample.at <= end && sample.seq <= last) samples.push_back(sample);
        return samples;
    }

private:
    static unsigned long Field(const std::string& json, const std::string& name) {
        const auto at = json.find("\"" + name + "\":");
        return at == std::string::npos ? ~0ul : std::strtoul(json.c_str() + at + name.size() + 3, nullptr, 10);
    }

    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::vector<Sample>> byKey_;
};

// What a Cyclone DDS reader (cyclone/seq_sub.c) printed of one key.
struct CycloneCounts {
    long count = 0;
    long longestMs = 0;
    long repeats = 0;
    long below = 0;
    std::uint32_t lastSeq = 0;
};

std::map<std::uint32_t, CycloneCounts> CountsOf(const std::string& output) {
    std::map<std::uint32_t, CycloneCounts> counts;
    std::istringstream lines(output);
    for (std::string word; lines >> word;) {
        if (word != "key") continue;
        std::uint32_t key = 0;
        long long firstMs = 0;
        CycloneCounts c;
        lines >> key >> c.count >> firstMs >> c.longestMs >> c.repeats >> c.below >> c.lastSeq;
        counts[key] = c;
    }
    return counts;
}

// A Cyclone DDS transient-local reader of "SeqHistory" that reads for `seconds`, made once `go` exists if
// given.
std::unique_ptr<PeerProcess> HistoryReader(std::int32_t domain, int seconds, const std::string& go = {},
                                           std::uint32_t below = 0) {
    std::vector<std::string> args{"timeout", "90", VT_SEQ_SUB, std::to_string(domain), "-t", "SeqHistory", "-l",
                                  "-S", std::to_string(seconds), "-b", std::to_string(below)};
    if (!go.empty()) args.insert(args.end(), {"-g", go});
    return std::make_unique<PeerProcess>(args);
}

bool Printed(const PeerProcess& peer, const std::string& text, std::chrono::seconds within) {
    return Eventually([&] { return peer.Output().find(text) != std::string::npos; }, within);
}

// The longest time without a sample from the first to `end`.
Clock::duration LongestSilence(const std::vector<Arrivals::Sample>& samples, Clock::time_point end) {
    if (samples.empty()) return Clock::duration::max();
    Clock::duration longest = end - samples.back().at;
    for (std::size_t i = 1; i < samples.size(); ++i) longest = std::max(longest, samples[i].at - samples[i - 1].at);
    return longest;
}

// Samples whose seq is not above the one before: repeated or out of order.
std::size_t Repeats(const std::vector<Arrivals::Sample>& samples) {
    std::size_t repeats = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) repeats += samples[i].seq <= samples[i - 1].seq;
    return repeats;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The engine's reader and a Cyclone DDS reader join at once (the Cyclone reader is made as soon as the
// engine's exists) and read for `seconds`. Of the engine's samples, those count that came before the
// Cyclone reader stopped, up to the last seq it got of their key.
struct JoinedReaders {
    Arrivals arrivals;
    std::string cycloneOutput;
    std::map<std::uint32_t, CycloneCounts> cyclone;
    Clock::time_point end;

    JoinedReaders(std::int32_t domain, int seconds, std::uint32_t below = 0) {
        const auto go = std::filesystem::temp_directory_path() /
                        ("vt-deep-history-" + std::to_string(getpid()) + "-" + std::to_string(domain));
        std::filesystem::remove(go);
        auto reader = HistoryReader(domain, seconds, go.string(), below);
        if (Printed(*reader, "ready", 30s)) {
            Velorin::Tessalink engine;
            auto configuration = ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, domain, kFolder);
            configuration.enableMapOutput = false;
            engine.Init(configuration);
            engine.BindListener(&arrivals, Velorin::ON_USER_DATA_JSON);
            std::ofstream{go};
            engine.Run();
            Printed(*reader, "\nend", std::chrono::seconds(seconds + 30));
            end = Clock::now();
            engine.Shutdown();
        }
        std::filesystem::remove(go);
        cycloneOutput = reader->Output();
        cyclone = CountsOf(cycloneOutput);
    }

    std::vector<Arrivals::Sample> EngineSamples(std::uint32_t key) const {
        const auto found = cyclone.find(key);
        return arrivals.Of(key, end, found == cyclone.end() ? 0 : found->second.lastSeq);
    }
};

// The counts are the engine's against Cyclone's reader on a machine both share: the engine logs at info
// here, as it would in use, not the three debug lines a sample (each written to its file as it comes) of
// the other tests.
class DeepHistory : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Velorin::Tessalink::FinalizeFactory();
        Velorin::FactoryConfiguration configuration;
        configuration.loggerConfiguration.verbosity = Velorin::info;
        configuration.loggerConfiguration.path = ActiveEnvironment::folder.string();
        Velorin::Tessalink::SetFactoryConfiguration(configuration);
    }
};

// A writer keeping 8,000 samples at 5,000 a second, its history full, and another keeping 100 at 1,000 a
// second, each with a reader since it began: the late readers get the deep history and all that follows,
// and the other writer's samples keep coming while the deep history is handed over.
TEST_F(DeepHistory, ALateReaderGetsADeepHistoryWhileAnotherWriterFlows) {
    constexpr std::int32_t kDomain = 98;
    constexpr std::uint32_t kDeep = 1, kOther = 2;
    auto early = HistoryReader(kDomain, 60);
    auto deep = SeqPub(kDomain, {"-t", "SeqHistory", "-k", std::to_string(kDeep), "-l", "-d", "8000", "-r", "5000",
                                 "-S", "30", "-m", "8000"});
    auto other = SeqPub(kDomain, {"-t", "SeqHistory", "-k", std::to_string(kOther), "-l", "-d", "100", "-r", "1000",
                                  "-S", "30"});
    ASSERT_TRUE(Printed(*deep, "marked", 30s)) << deep->Output() << early->Output();
    ASSERT_TRUE(Printed(*other, "matched", 5s)) << other->Output();

    JoinedReaders late(kDomain, 8);
    ASSERT_TRUE(late.cyclone.count(kDeep) && late.cyclone.count(kOther)) << late.cycloneOutput;
    const auto& cycloneDeep = late.cyclone[kDeep];
    const auto& cycloneOther = late.cyclone[kOther];
    const auto deepSamples = late.EngineSamples(kDeep);
    const auto otherSamples = late.EngineSamples(kOther);
    const auto silence = LongestSilence(otherSamples, late.end);
    std::cout << "deep + other writer: engine " << deepSamples.size() << " + " << otherSamples.size()
              << ", Cyclone reader " << cycloneDeep.count << " + " << cycloneOther.count
              << "; the other writer's longest silence: engine " << Seconds(silence) << " s, Cyclone reader "
              << cycloneOther.longestMs / 1000.0 << " s" << std::endl;
    // Its history alone is 8,000 samples.
    ASSERT_GT(cycloneDeep.count, 8000) << late.cycloneOutput;
    EXPECT_GE(double(deepSamples.size()), 0.90 * double(cycloneDeep.count));
    EXPECT_GE(double(otherSamples.size()), 0.95 * double(cycloneOther.count));
    EXPECT_LT(silence, 1s) << "the other writer was silent for " << Seconds(silence) << " s; the deep one for "
                           << Seconds(LongestSilence(deepSamples, late.end)) << " s";
    EXPECT_EQ(Repeats(deepSamples), 0u);
    EXPECT_EQ(Repeats(otherSamples), 0u);
    EXPECT_EQ(cycloneDeep.repeats + cycloneOther.repeats, 0) << late.cycloneOutput;
}

// A writer keeping 8,000 samples, its history full, whose HEARTBEATs are lost (VT_DROP_FIRST_HEARTBEATS,
// preloaded) until both late readers know it and it has sent DATA with none: each reader's first message of
// it is a live sample far into its numbers, and the history before it still comes.
TEST_F(DeepHistory, AHistoryComesWhenTheFirstMessageHoldsNoHeartbeat) {
    constexpr std::int32_t kDomain = 99;
    constexpr std::uint32_t kHistory = 8000;
    // Live writes, 1,000 a second, wait for both readers. They come in pairs: Cyclone piggybacks a HEARTBEAT
    // on a write unless one went out less than 100 us before, so the second of a pair goes without one and
    // the loss ends within milliseconds (single writes can carry one each for a second or more).
    PeerProcess writer({"timeout", "90", "env", std::string("LD_PRELOAD=") + VT_DROP_FIRST_HEARTBEATS,
                        "VT_DROP_READERS=2", VT_SEQ_PUB, std::to_string(kDomain), "-t", "SeqHistory", "-k", "1", "-l", "-d",
                        std::to_string(kHistory), "-p", std::to_string(kHistory), "-r", "1000", "-B", "2", "-S", "30",
                        "-R", "2"});
    ASSERT_TRUE(Printed(writer, "prewritten", 30s)) << writer.Output();

    JoinedReaders late(kDomain, 6, kHistory);
    const auto output = writer.Output();
    const auto at = output.find("dropped");
    const auto loss = at == std::string::npos ? "nothing dropped" : output.substr(at, output.find('\n', at) - at);
    // The loss happened: HEARTBEATs were dropped until the first DATA that went out once both readers knew
    // the writer.
    EXPECT_THAT(loss, testing::MatchesRegex("dropped [1-9][0-9]* heartbeat datagrams.*")) << output;
    const auto& cyclone = late.cyclone[1];
    const auto samples = late.EngineSamples(1);
    std::size_t history = 0;
    for (const auto& sample : samples) history += sample.seq < kHistory;
    std::cout << "history: engine " << history << " (" << samples.size() << " in all), Cyclone reader "
              << cyclone.below << " (" << cyclone.count << "); writer " << loss << std::endl;
    // All but what live writes pushed out of the writer's history before the readers asked for it.
    ASSERT_GT(cyclone.below, long{kHistory} * 9 / 10) << late.cycloneOutput << output;
    EXPECT_GE(double(history), 0.90 * double(cyclone.below))
        << "engine " << history << " of the history, Cyclone reader " << cyclone.below;
    EXPECT_EQ(Repeats(samples), 0u);
}

}  // namespace
}  // namespace activetest
