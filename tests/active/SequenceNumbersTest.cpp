// Real Cyclone DDS writers against ACTIVE_STATIC_MONITORING: samples whose last fragment is a few bytes
// long, at fragment sizes that are not multiples of 4 and one that is, each delivered once with its own
// bytes and its own instance.

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ActiveTestSupport.h"
#include "SeqPeers.h"

namespace activetest {
namespace {

using testsupport::PeerProcess;
using seqpeers::CycloneFragmentSize;
using seqpeers::SeqPub;

const std::string kFolder = kDataDir + "/sequence";

// What arrived of one writer's samples, by key and seq, checked as it came.
class SampleLog : public Velorin::EngineListener {
public:
    struct Sample {
        std::string topic;
        std::size_t baggage = 0;
        bool bytesAsWritten = false;
        std::string instance;
    };

    void OnUserDataJson(const std::string& json) override {
        const auto sample = nlohmann::json::parse(json);
        // The samples written, not the instance's end when its writer leaves.
        if (sample["SampleMetaData"]["DDSSampleInfo"]["valid_data"] != 1) return;
        const auto& data = sample["SampleData"];
        Sample got;
        got.topic = sample["SampleMetaData"]["CommonMetaData"]["topic_name"];
        got.instance = sample["SampleMetaData"]["DDSSampleInfo"]["instance_handle"];
        const auto seq = data["seq"].get<std::uint32_t>();
        const auto& baggage = data["baggage"];
        got.baggage = baggage.size();
        got.bytesAsWritten = true;
        for (std::size_t i = 0; i < baggage.size(); ++i)
            got.bytesAsWritten = got.bytesAsWritten && baggage[i].get<unsigned>() == ((seq + i) & 0xFF);
        std::lock_guard lock(mutex_);
        samples_.emplace(std::make_pair(data["keyval"].get<std::uint32_t>(), seq), got);
    }

    std::multimap<std::pair<std::uint32_t, std::uint32_t>, Sample> Samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::size_t CountOf(std::uint32_t key) const {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& [id, sample] : samples_) count += id.first == key;
        return count;
    }

private:
    mutable std::mutex mutex_;
    std::multimap<std::pair<std::uint32_t, std::uint32_t>, Sample> samples_;
};

// The instance handle of a KeyedSeq key: its XTypes key hash, the key's 4 bytes big-endian.
std::string HandleOf(std::uint32_t key) {
    char text[35];
    std::snprintf(text, sizeof text, "0x%08x000000000000000000000000", key);
    return text;
}

// Sizes k x fragment size + r around the multiples of a fragment size: a few bytes short of one, or a last
// fragment of a few bytes.
std::vector<std::uint32_t> SizesAround(unsigned fragmentSize) {
    std::vector<std::uint32_t> sizes;
    for (unsigned k : {1u, 2u, 3u, 7u})
        for (int r = -3; r <= 7; ++r) sizes.push_back(static_cast<std::uint32_t>(int(k * fragmentSize) + r));
    return sizes;
}

std::string Joined(const std::vector<std::uint32_t>& sizes) {
    std::string text;
    for (auto size : sizes) text += (text.empty() ? "" : ",") + std::to_string(size);
    return text;
}

// Waits until `count()` reaches `all`, or has not grown for `quiet`: a judgement of counts that a busy
// machine only slows down.
template <class Count>
void WaitWhileGrowing(Count count, std::size_t all, std::chrono::milliseconds quiet) {
    auto last = count();
    auto grew = std::chrono::steady_clock::now();
    while (last < all) {
        std::this_thread::sleep_for(50ms);
        const auto now = count();
        if (now != last) {
            last = now;
            grew = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - grew >= quiet) {
            return;
        }
    }
}

// Every sample once (best-effort: every one that comes), with the bytes written and its key's instance, at
// fragment sizes that are no multiple of 4 and one that is.
TEST(ConformingWriters, SamplesWithShortLastFragmentsAreDeliveredOnceWithTheirBytesAndTheirInstance) {
    constexpr std::int32_t kDomain = 95;
    SampleLog log;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, kDomain, kFolder));
    engine.BindListener(&log, Velorin::ON_USER_DATA_JSON);
    engine.Run();

    struct Writer {
        unsigned fragmentSize;
        bool reliable;
        std::uint32_t key;
        std::vector<std::uint32_t> sizes;
        std::unique_ptr<PeerProcess> process;
    };
    std::vector<Writer> writers;
    std::uint32_t key = 1;
    for (unsigned fragmentSize : {1001u, 1023u, 1024u, 4093u})
        for (bool reliable : {true, false}) writers.push_back({fragmentSize, reliable, key++, SizesAround(fragmentSize), nullptr});
    // The reliable writers first, then the best-effort ones, so that the reliable writers' bursts (written
    // as fast as they go) cost the best-effort samples nothing at the socket. The waits judge counts, not
    // time: a sanitizer on a busy machine takes many seconds over a few hundred fragmented samples.
    for (const bool reliable : {true, false}) {
        for (auto& w : writers) {
            if (w.reliable != reliable) continue;
            std::vector<std::string> args{"-k", std::to_string(w.key), "-s", Joined(w.sizes)};
            // A best-effort writer's samples before the reader has met it are lost: it writes its sizes
            // over and over for a few seconds.
            if (w.reliable) args.insert(args.end(), {"-t", "Seq", "-n", std::to_string(w.sizes.size())});
            else args.insert(args.end(), {"-t", "SeqBestEffort", "-b", "-r", "20", "-n", "0", "-S", "6"});
            w.process = SeqPub(kDomain, args, CycloneFragmentSize(w.fragmentSize));
            ASSERT_TRUE(w.process->Started());
        }
        for (auto& w : writers) {
            if (w.reliable != reliable) continue;
            EXPECT_EQ(w.process->Wait(), 0) << w.process->Output();
        }
        // Every sample of a reliable writer was acknowledged when it ended, so each one is delivered;
        // best-effort samples may be lost on a busy machine. Either way, wait while samples still come.
        std::size_t all = reliable ? 0 : ~std::size_t{0};
        for (const auto& w : writers) all += w.reliable && reliable ? w.sizes.size() : 0;
        const auto delivered = [&] {
            std::size_t sum = 0;
            for (const auto& w : writers) sum += w.reliable == reliable ? log.CountOf(w.key) : 0;
            return sum;
        };
        WaitWhileGrowing(delivered, all, reliable ? 5s : 1s);
    }
    for (const auto& w : writers) {
        // A best-effort writer: those that come must be right, and at least as many as one round of sizes.
        EXPECT_GE(log.CountOf(w.key), w.sizes.size())
            << "fragment size " << w.fragmentSize << (w.reliable ? ", reliable: " : ", best-effort: ")
            << log.CountOf(w.key) << " samples";
    }
    std::this_thread::sleep_for(300ms);
    engine.Shutdown();

    const auto samples = log.Samples();
    for (const auto& w : writers) {
        const std::uint32_t written = w.reliable ? w.sizes.size() : 130;  // 6 s at 20 a second, and room
        for (std::uint32_t seq = 0; seq < written; ++seq) {
            const auto size = w.sizes[seq % w.sizes.size()];
            const auto context = "fragment size " + std::to_string(w.fragmentSize) +
                                 (w.reliable ? ", reliable" : ", best-effort") + ", sample " +
                                 std::to_string(seq) + " of " + std::to_string(size) + " bytes";
            if (!w.reliable && samples.count({w.key, seq}) == 0) continue;
            ASSERT_EQ(samples.count({w.key, seq}), 1u) << context;
            const auto& sample = samples.find({w.key, seq})->second;
            EXPECT_EQ(sample.topic, w.reliable ? "Seq" : "SeqBestEffort") << context;
            EXPECT_EQ(sample.baggage, size - 16) << context;
            EXPECT_TRUE(sample.bytesAsWritten) << context;
            EXPECT_EQ(sample.instance, HandleOf(w.key)) << context;
        }
    }
}

}  // namespace
}  // namespace activetest
