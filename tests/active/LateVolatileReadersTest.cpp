// Volatile readers that join a reliable keep-all writer of the engine (unlimited resources) holding a
// history, then the writer writes live at 100 Hz: a Cyclone DDS reader in a process of its own and a reader
// the engine adds to the topic each take every sample written after the writer matched it, once and in
// order, the first within 2 s of joining. A TRANSIENT_LOCAL writer holds what it wrote for late joiners; a
// VOLATILE one holds only what a matched reader has not acknowledged, so there a reader that never takes
// keeps the history in it.
// The 2 s bound catches a stall, not slowness: a writer that keeps a new volatile reader's live samples
// behind its history (the Fast DDS transport the engine had before lost the first 70 or so, or delivered
// none for minutes) misses it by far. Cyclone's own way, stepping the reader over the history 128 numbers
// per round trip, takes 0.2-0.7 s with 200,000 held, on a loaded 2-core machine too.

#include <gtest/gtest.h>

#include <dds/dds.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "ActiveTestSupport.h"
#include "support/HangWatchdog.h"
#include "support/PeerProcess.h"
#include "support/UnderSanitizer.h"

namespace activetest {
namespace {

using testsupport::PeerProcess;
using Clock = std::chrono::steady_clock;

const std::string kFolder = kDataDir + "/late";
const std::string kTopic = "Numbered";
const std::string kWriter = kTopic + "_DW";
constexpr auto kLivePeriod = 10ms;
// Live writing goes on this long after both readers took their first sample.
constexpr auto kLiveAfterFirst = 3s;
constexpr auto kFirstLiveBound = 2s;

// Fewer held samples under a sanitizer, which makes each injection many times dearer; still far more than
// a writer sends in one message.
int Held(int held) { return testsupport::UnderSanitizer() ? std::min(held, 20000) : held; }

struct Case {
    const char* name;
    int domain;
    const char* profile;
    int held;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const Case kCases[] = {
    {"TransientLocalHolding1000", 74, "Qos::TransientLocal", 1000},
    {"TransientLocalHolding200000", 75, "Qos::TransientLocal", 200000},
    {"VolatileHolding1000", 76, "Qos::Volatile", 1000},
    {"VolatileHolding200000", 77, "Qos::Volatile", 200000},
};

std::string Numbered(int seq) { return R"({"SampleData":{"seq":)" + std::to_string(seq) + "}}"; }

Clock::time_point FromNanoseconds(long long ns) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

// What a late reader took: its first numbered sample and when, and how many from there on in order.
struct Taken {
    std::string who;
    Clock::time_point joined;
    // The number of the first sample written after the writer listed the reader as matched.
    std::optional<int> writtenAfterMatch;
    std::optional<int> first;
    Clock::time_point firstAt;
    int count = 0;
    bool inOrder = true;
    std::string disorder;
    int Last() const { return first ? *first + count - 1 : 0; }
};

// A Cyclone DDS reader in its own process ("join" mode of numbered_sub: its clock is this process's).
Taken TakenBy(const PeerProcess& reader) {
    static const std::regex kReady(R"(ready at (\d+)\n)");
    static const std::regex kFirst(R"(first (\d+) at (\d+)\n)");
    static const std::regex kReceived(R"(received (\d+) (in order|out of order[^\n]*)\n)");
    const std::string output = reader.Output();
    Taken taken{"the Cyclone DDS reader", {}, {}, {}, {}, 0, true, {}};
    std::smatch match;
    if (std::regex_search(output, match, kReady)) taken.joined = FromNanoseconds(std::stoll(match[1]));
    if (std::regex_search(output, match, kFirst)) {
        taken.first = std::stoi(match[1]);
        taken.firstAt = FromNanoseconds(std::stoll(match[2]));
    }
    for (auto it = std::sregex_iterator(output.begin(), output.end(), kReceived); it != std::sregex_iterator(); ++it) {
        taken.count = std::stoi((*it)[1]);
        taken.inOrder = (*it)[2] == "in order";
        if (!taken.inOrder) taken.disorder = (*it)[2];
    }
    return taken;
}

// The engine's own reader of the topic, through its listener.
class JoiningListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& json) override {
        const int seq = nlohmann::json::parse(json)["SampleData"]["seq"].get<int>();
        std::lock_guard lock(mutex);
        if (!taken.first) {
            taken.first = seq;
            taken.firstAt = Clock::now();
        } else if (taken.inOrder && seq != taken.Last() + 1) {
            taken.inOrder = false;
            taken.disorder = "out of order: " + std::to_string(seq) + " after " + std::to_string(taken.Last());
        }
        if (taken.inOrder) ++taken.count;
    }
    Taken Snapshot() const {
        std::lock_guard lock(mutex);
        return taken;
    }
    void Joined(Clock::time_point at) {
        std::lock_guard lock(mutex);
        taken.joined = at;
    }

private:
    mutable std::mutex mutex;
    Taken taken{"the engine's reader", {}, {}, {}, {}, 0, true, {}};
};

// The engine's writer as Cyclone DDS knows it, found among this process's entities: which readers it has
// matched is not part of the engine's interface, and is what tells which samples a reader is owed.
dds_entity_t CycloneWriterOf(int domain, const std::string& topic) {
    dds_entity_t participants[4];
    const dds_return_t found = dds_lookup_participant(static_cast<dds_domainid_t>(domain), participants, 4);
    for (dds_return_t p = 0; p < std::min<dds_return_t>(found, 4); ++p) {
        dds_entity_t groups[32];
        const dds_return_t groupCount = dds_get_children(participants[p], groups, 32);
        for (dds_return_t g = 0; g < std::min<dds_return_t>(groupCount, 32); ++g) {
            dds_entity_t entities[32];
            const dds_return_t entityCount = dds_get_children(groups[g], entities, 32);
            for (dds_return_t e = 0; e < std::min<dds_return_t>(entityCount, 32); ++e) {
                if (dds_get_publisher(entities[e]) <= 0) continue;
                char name[64];
                if (dds_get_name(dds_get_topic(entities[e]), name, sizeof name) >= 0 && topic == name)
                    return entities[e];
            }
        }
    }
    return 0;
}

// The readers the writer has matched, each with whether it belongs to a participant of this process.
std::vector<std::pair<dds_instance_handle_t, bool>> MatchedReaders(dds_entity_t writer) {
    dds_instance_handle_t handles[16];
    const dds_return_t n = dds_get_matched_subscriptions(writer, handles, 16);
    dds_guid_t own;
    if (dds_get_guid(dds_get_participant(writer), &own) != DDS_RETCODE_OK) return {};
    std::vector<std::pair<dds_instance_handle_t, bool>> matched;
    for (dds_return_t i = 0; i < std::min<dds_return_t>(n, 16); ++i) {
        dds_builtintopic_endpoint_t* reader = dds_get_matched_subscription_data(writer, handles[i]);
        if (!reader) continue;
        matched.emplace_back(handles[i], std::memcmp(reader->participant_key.v, own.v, 12) == 0);
        dds_builtintopic_free_endpoint(reader);
    }
    return matched;
}

// Every sample from the first the writer wrote after matching the reader up to the last written arrived
// once and in order, the first within the bound of joining, and nothing of the history came to it.
void ExpectLiveDelivery(const Taken& taken, int held, int last, const std::string& output) {
    SCOPED_TRACE(taken.who);
    ASSERT_TRUE(taken.writtenAfterMatch) << "the writer never matched it\n" << output;
    ASSERT_TRUE(taken.first) << "it took nothing\n" << output;
    const double firstAfter = std::chrono::duration<double>(taken.firstAt - taken.joined).count();
    std::cout << taken.who << ": joined, first sample " << *taken.first << " after " << firstAfter
              << " s (the first written after the writer matched it: " << *taken.writtenAfterMatch << "), took "
              << taken.count << " to " << taken.Last() << (taken.inOrder ? " in order" : " " + taken.disorder)
              << std::endl;
    EXPECT_GT(*taken.first, held) << "a volatile reader took the writer's history";
    EXPECT_LE(*taken.first, *taken.writtenAfterMatch) << "live samples written after the writer matched it never came";
    EXPECT_TRUE(taken.inOrder) << taken.disorder;
    EXPECT_EQ(taken.Last(), last) << "the later live samples never came\n" << output;
    EXPECT_LE(firstAfter, std::chrono::duration<double>(kFirstLiveBound).count())
        << "its first live sample came " << firstAfter << " s after it joined";
}

class LateVolatileReaders : public testing::TestWithParam<Case> {};

TEST_P(LateVolatileReaders, TakeEveryLiveSampleOnceInOrderFromTheirJoining) {
    const Case& c = GetParam();
    const bool transient = std::string(c.profile) == "Qos::TransientLocal";
    const int held = Held(c.held);
    const testsupport::HangWatchdog watchdog(270s, c.name);

    // The reader that keeps a volatile writer's history unacknowledged: it holds at most 100 samples.
    std::unique_ptr<PeerProcess> holder;
    if (!transient) {
        holder = std::make_unique<PeerProcess>(
            std::vector<std::string>{"timeout", "300", VT_NUMBERED_SUB, std::to_string(c.domain), "volatile", "hold"});
        ASSERT_TRUE(holder->Started());
    }
    JoiningListener listener;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::FULL_ACTIVE_STATIC, c.domain, kFolder, "Participants::Late"));
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    engine.AddWriter(kTopic, "Delivery::Numbered", c.profile);
    const dds_entity_t writer = CycloneWriterOf(c.domain, kTopic);
    ASSERT_GT(writer, 0) << "no Cyclone DDS writer of " << kTopic << " in this process";
    if (holder) {
        // Warm-up samples (number 0) until the holder received one: the writer holds what follows for it.
        ASSERT_TRUE(Eventually([&] {
            engine.InjectMessage(kWriter, Numbered(0), true, false, false);
            std::this_thread::sleep_for(20ms);
            return holder->Output().find("first\n") != std::string::npos;
        }, 60s)) << holder->Output();
    }

    const auto writing = Clock::now();
    for (int i = 1; i <= held; ++i) engine.InjectMessage(kWriter, Numbered(i), true, false, false);
    std::cout << c.name << ": " << held << " held, written in "
              << std::chrono::duration<double>(Clock::now() - writing).count() << " s" << std::endl;

    std::set<dds_instance_handle_t> known;
    for (const auto& [handle, local] : MatchedReaders(writer)) known.insert(handle);
    PeerProcess late({"timeout", "300", VT_NUMBERED_SUB, std::to_string(c.domain), "volatile", "join"});
    ASSERT_TRUE(late.Started());
    listener.Joined(Clock::now());
    engine.AddReader(kTopic, "Delivery::Numbered", "Qos::LateReader", "");

    // Live at 100 Hz until both readers have had their first sample for a while (or long past any bound).
    std::optional<int> remoteMatch, localMatch;
    std::optional<Clock::time_point> bothFirst;
    int next = held + 1;
    const auto live = Clock::now();
    auto tick = live;
    while (Clock::now() - live < 60s && !(bothFirst && Clock::now() - *bothFirst >= kLiveAfterFirst)) {
        for (const auto& [handle, local] : MatchedReaders(writer)) {
            if (!known.insert(handle).second) continue;
            (local ? localMatch : remoteMatch) = next;
        }
        engine.InjectMessage(kWriter, Numbered(next), true, false, false);
        ++next;
        if (!bothFirst && listener.Snapshot().first && TakenBy(late).first) bothFirst = Clock::now();
        tick += kLivePeriod;
        std::this_thread::sleep_for(tick - Clock::now());
    }
    const int last = next - 1;
    std::cout << c.name << ": " << last - held << " live samples written in "
              << std::chrono::duration<double>(Clock::now() - live).count() << " s" << std::endl;

    // The last live sample reaches both readers; the wait says nothing about speed.
    Eventually([&] { return TakenBy(late).Last() >= last && listener.Snapshot().Last() >= last; }, 60s);
    Taken remote = TakenBy(late);
    remote.writtenAfterMatch = remoteMatch;
    ExpectLiveDelivery(remote, held, last, late.Output());
    Taken local = listener.Snapshot();
    local.writtenAfterMatch = localMatch;
    ExpectLiveDelivery(local, held, last, "");

    const std::size_t logged = LogText().size();
    engine.Shutdown();
    if (holder) {
        // The history was held all along: what the holder never acknowledged goes with the writer, counted.
        static const std::regex kDropped("DataWriter on topic " + kTopic +
                                         " deleted before every matched reader acknowledged its samples: (\\d+) "
                                         "samples of its history dropped");
        std::smatch dropped;
        const std::string log = LogText().substr(logged);
        ASSERT_TRUE(std::regex_search(log, dropped, kDropped)) << log;
        std::cout << c.name << ": " << dropped[1] << " samples never acknowledged by the holder" << std::endl;
        EXPECT_GE(std::stoi(dropped[1]), held) << "the writer did not hold its history";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LateVolatileReaders, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace activetest
