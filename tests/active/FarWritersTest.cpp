// Real Cyclone DDS writers that ACTIVE_STATIC_MONITORING meets far into their sequence numbers, as a
// monitor meets the writers of a system that has run for a while: a reader catches up with each at once,
// a transient-local writer's history arrives, and many such writers beside others all flow. Each sample
// keeps the sequence number its writer gave it.

#include <gmock/gmock.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "ActiveTestSupport.h"
#include "SeqPeers.h"

namespace activetest {
namespace {

using Clock = std::chrono::steady_clock;
using seqpeers::SeqPub;
using testsupport::PeerProcess;

const std::string kFolder = kDataDir + "/sequence";

// When each sample of each key came, with its seq and its publication sequence number.
class Arrivals : public Velorin::EngineListener {
public:
    struct Sample {
        Clock::time_point at;
        std::uint32_t seq;
        std::int64_t publicationSn;
    };

    void OnUserDataJson(const std::string& json) override {
        const auto now = Clock::now();
        const auto sample = nlohmann::json::parse(json);
        // The samples written, not an instance's end when its writer leaves.
        if (sample["SampleMetaData"]["DDSSampleInfo"]["valid_data"] != 1) return;
        const auto key = sample["SampleData"]["keyval"].get<std::uint32_t>();
        Sample got{now, sample["SampleData"]["seq"].get<std::uint32_t>(),
                   sample["SampleMetaData"]["DDSSampleInfo"]["publication_sequence_number"].get<std::int64_t>()};
        std::lock_guard lock(mutex_);
        byKey_[key].push_back(got);
    }

    std::vector<Sample> Of(std::uint32_t key) const {
        std::lock_guard lock(mutex_);
        const auto found = byKey_.find(key);
        return found == byKey_.end() ? std::vector<Sample>{} : found->second;
    }
    // When the key's first sample of at least seq `from` came.
    std::optional<Clock::time_point> FirstFrom(std::uint32_t key, std::uint32_t from) const {
        for (const auto& sample : Of(key))
            if (sample.seq >= from) return sample.at;
        return std::nullopt;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::vector<Sample>> byKey_;
};

bool Prewritten(const PeerProcess& writer, std::chrono::seconds within) {
    return Eventually([&] { return writer.Output().find("prewritten") != std::string::npos; }, within);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A writer 10 million samples in, met by a reader that starts after that: its first live sample comes no
// later than a second after that of a writer met at its start. Transient-local, it hands the reader the
// history it keeps, each sample numbered as its writer numbered it.
TEST(FarWriters, AReaderMeetsAWriterFarIntoItsNumbersAsPromptlyAsAFreshOne) {
    constexpr std::int32_t kDomain = 96;
    constexpr std::uint32_t kPrewritten = 10'000'000;
    constexpr std::uint32_t kDepth = 100;
    auto far = SeqPub(kDomain, {"-t", "SeqHistory", "-k", "1", "-l", "-d", std::to_string(kDepth), "-p",
                                std::to_string(kPrewritten), "-r", "100", "-S", "20"});
    ASSERT_TRUE(Prewritten(*far, 80s)) << far->Output();
    auto fresh = SeqPub(kDomain, {"-t", "SeqHistory", "-k", "2", "-l", "-d", std::to_string(kDepth), "-r", "100", "-S", "20"});

    Arrivals arrivals;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, kDomain, kFolder));
    engine.BindListener(&arrivals, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    ASSERT_TRUE(Eventually([&] { return arrivals.FirstFrom(1, kPrewritten) && arrivals.FirstFrom(2, 0); }, 30s))
        << far->Output() << fresh->Output();
    const auto lag = *arrivals.FirstFrom(1, kPrewritten) - *arrivals.FirstFrom(2, 0);
    EXPECT_LT(lag, 1s) << "the live samples of the writer 10 million in came " << Seconds(lag)
                       << " s after those of the writer met at its start";
    std::this_thread::sleep_for(200ms);
    engine.Shutdown();

    // Its history first (the last 100 the writer kept by the time the reader asked: it writes on meanwhile),
    // then live samples: each once, in order, numbered by its writer (seq + 1).
    const auto samples = arrivals.Of(1);
    ASSERT_FALSE(samples.empty());
    EXPECT_LE(samples.front().seq, kPrewritten - kDepth / 2) << "history from seq " << samples.front().seq;
    for (std::uint32_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].seq, samples.front().seq + i) << "sample " << i;
        EXPECT_EQ(samples[i].publicationSn, std::int64_t{samples[i].seq} + 1) << "sample " << i;
    }
}

// Many writers at once: 50 met 70,000 samples in, 50 met at their start, 50 more that join a few seconds
// later. Each key's samples keep coming (none silent for 2 s once it has begun).
TEST(FarWriters, ManyWritersMetFarIntoTheirNumbersFlowBesideOthers) {
    constexpr std::int32_t kDomain = 97;
    constexpr int kWriters = 50;
    constexpr std::uint32_t kPrewritten = 70'000;
    const std::vector<std::string> paced{"-t", "Seq", "-w", std::to_string(kWriters), "-d", "1", "-r", "20", "-S", "14"};
    const auto with = [&](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    auto far = SeqPub(kDomain, with(paced, {"-k", "101", "-p", std::to_string(kPrewritten)}));
    ASSERT_TRUE(Prewritten(*far, 60s)) << far->Output();
    auto fresh = SeqPub(kDomain, with(paced, {"-k", "201"}));

    Arrivals arrivals;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, kDomain, kFolder));
    engine.BindListener(&arrivals, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    std::this_thread::sleep_for(3s);
    auto late = SeqPub(kDomain, with(paced, {"-k", "301"}));
    std::vector<std::uint32_t> keys;
    for (std::uint32_t first : {101u, 201u, 301u})
        for (std::uint32_t k = 0; k < kWriters; ++k) keys.push_back(first + k);
    ASSERT_TRUE(Eventually([&] {
        for (const auto key : keys)
            if (arrivals.Of(key).empty()) return false;
        return true;
    }, 20s)) << far->Output() << fresh->Output() << late->Output();
    std::this_thread::sleep_for(5s);
    const auto end = Clock::now();
    engine.Shutdown();

    for (const auto key : keys) {
        const auto samples = arrivals.Of(key);
        Clock::duration longest{};
        for (std::size_t i = 1; i < samples.size(); ++i) longest = std::max(longest, samples[i].at - samples[i - 1].at);
        longest = std::max(longest, end - samples.back().at);
        EXPECT_LT(longest, 2s) << "key " << key << " was silent for " << Seconds(longest) << " s";
        for (const auto& sample : samples) ASSERT_EQ(sample.publicationSn, std::int64_t{sample.seq} + 1) << "key " << key;
    }
}

}  // namespace
}  // namespace activetest
