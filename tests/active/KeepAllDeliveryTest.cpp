// What a reliable keep-all writer of the engine (unlimited resources) delivers to Cyclone DDS readers,
// samples numbered 1..N: a TRANSIENT_LOCAL writer gives a late joiner its whole history, with or without a
// reader matched meanwhile; a reader that holds what it receives without taking, or one killed midway,
// holds no other reader back. The killed reader's lease is far longer than the test, so a writer that
// waited for it would hold the live reader back for the whole test: the bound on waiting is generous and
// says nothing about speed. Samples the writer still holds for a reader at Shutdown are counted in the log.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <thread>
#include <vector>

#include "ActiveTestSupport.h"
#include "support/HangWatchdog.h"
#include "support/PeerProcess.h"
#include "support/UnderSanitizer.h"

namespace activetest {
namespace {

using testing::HasSubstr;
using testsupport::PeerProcess;
using Clock = std::chrono::steady_clock;

const std::string kFolder = kDataDir + "/delivery";
const std::string kTopic = "Numbered";
const std::string kWriter = kTopic + "_DW";

// Thousands of samples, so that a writer that kept some back for a while would show it; fewer under a
// sanitizer, which makes each many times dearer.
int Samples(int samples) { return testsupport::UnderSanitizer() ? std::min(samples, 5000) : samples; }

enum class Reader { TAKES, HOLDS, KILLED };

struct Case {
    const char* name;
    int domain;
    const char* profile;
    // Readers matched before the first numbered sample is written.
    std::vector<Reader> readers;
    // A reader that joins after the last one is written (TRANSIENT_LOCAL).
    bool lateJoiner;
    int samples;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// What a taking reader printed last: how many numbered samples it took, and whether all came in order.
struct Taken {
    int count = 0;
    bool inOrder = true;
    std::string line;
};

Taken TakenBy(const PeerProcess& reader) {
    const std::string output = reader.Output();
    static const std::regex kLine(R"(received (\d+) (in order|out of order[^\n]*)\n)");
    Taken taken;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), kLine); it != std::sregex_iterator(); ++it) {
        taken.count = std::stoi((*it)[1]);
        taken.inOrder = (*it)[2] == "in order";
        taken.line = std::string((*it)[0]).substr(0, (*it)[0].length() - 1);
    }
    return taken;
}

bool HasFirst(const PeerProcess& reader) { return reader.Output().find("first\n") != std::string::npos; }

std::vector<std::string> ReaderArgs(int domain, const char* durability, const char* mode) {
    return {"timeout", "300", VT_NUMBERED_SUB, std::to_string(domain), durability, mode};
}

std::string Numbered(int seq) { return R"({"SampleData":{"seq":)" + std::to_string(seq) + "}}"; }

// Waits (generously: the bound says nothing about speed) until the reader took `samples`, and returns the
// longest time its count stood still meanwhile, for the record.
double AwaitAll(const PeerProcess& reader, int samples) {
    auto last = Clock::now();
    int count = -1;
    double longest = 0;
    const auto end = Clock::now() + 180s;
    while (Clock::now() < end) {
        const Taken taken = TakenBy(reader);
        if (taken.count != count) {
            longest = std::max(longest, std::chrono::duration<double>(Clock::now() - last).count());
            last = Clock::now();
            count = taken.count;
        }
        if (count >= samples) return longest;
        std::this_thread::sleep_for(20ms);
    }
    return std::max(longest, std::chrono::duration<double>(Clock::now() - last).count());
}

const Case kCases[] = {
    {"LateJoinerAlone", 70, "Qos::TransientLocal", {}, true, 10000},
    {"LateJoinerBesideAReader", 71, "Qos::TransientLocal", {Reader::TAKES}, true, 10000},
    {"BesideAReaderThatNeverTakes", 72, "Qos::Reliable", {Reader::TAKES, Reader::HOLDS}, false, 10000},
    {"BesideAKilledReader", 73, "Qos::Reliable", {Reader::TAKES, Reader::KILLED}, false, 10000},
};

class KeepAllDelivery : public testing::TestWithParam<Case> {};

TEST_P(KeepAllDelivery, EveryLiveReaderTakesEverySampleOnceInOrder) {
    const Case& c = GetParam();
    const int domain = c.domain;
    const int samples = Samples(c.samples);
    const bool transient = std::string(c.profile) == "Qos::TransientLocal";
    const char* durability = transient ? "transient-local" : "volatile";
    const testsupport::HangWatchdog watchdog(600s, c.name);

    std::vector<std::unique_ptr<PeerProcess>> readers;
    for (const Reader kind : c.readers) {
        // A killed reader's participant is dropped only once its lease ends: here never within the test.
        if (kind == Reader::KILLED) setenv("CYCLONEDDS_URI", "<Discovery><LeaseDuration>3600s</LeaseDuration></Discovery>", 1);
        readers.push_back(std::make_unique<PeerProcess>(ReaderArgs(domain, durability, kind == Reader::HOLDS ? "hold" : "take")));
        unsetenv("CYCLONEDDS_URI");
        ASSERT_TRUE(readers.back()->Started());
    }
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::FULL_ACTIVE_STATIC, domain, kFolder, "Participants::Delivery"));
    engine.Run();
    engine.AddWriter(kTopic, "Delivery::Numbered", c.profile);
    // Warm-up samples (number 0) until every reader received one: the writer has matched them all.
    if (!readers.empty()) {
        ASSERT_TRUE(Eventually([&] {
            engine.InjectMessage(kWriter, Numbered(0), true, false, false);
            std::this_thread::sleep_for(20ms);
            for (const auto& reader : readers)
                if (!HasFirst(*reader)) return false;
            return true;
        }, 60s)) << readers.front()->Output();
    }

    const auto injecting = Clock::now();
    for (int i = 1; i <= samples; ++i) {
        engine.InjectMessage(kWriter, Numbered(i), true, false, false);
        if (i != samples / 2) continue;
        // Midway, once it has taken some, a reader is killed (its process gone without a word).
        for (std::size_t r = 0; r < readers.size(); ++r) {
            if (c.readers[r] != Reader::KILLED) continue;
            ASSERT_TRUE(Eventually([&] { return TakenBy(*readers[r]).count > 0; }, 60s)) << readers[r]->Output();
            readers[r]->SignalGroup(SIGKILL);
        }
    }
    std::cout << c.name << ": " << samples << " injected in "
              << std::chrono::duration<double>(Clock::now() - injecting).count() << " s" << std::endl;
    std::vector<const PeerProcess*> live;
    for (std::size_t r = 0; r < readers.size(); ++r)
        if (c.readers[r] == Reader::TAKES) live.push_back(readers[r].get());
    std::unique_ptr<PeerProcess> late;
    if (c.lateJoiner) {
        late = std::make_unique<PeerProcess>(ReaderArgs(domain, durability, "take"));
        ASSERT_TRUE(late->Started());
        live.push_back(late.get());
    }

    for (const PeerProcess* reader : live) {
        const double stood = AwaitAll(*reader, samples);
        const Taken taken = TakenBy(*reader);
        std::cout << c.name << ": " << taken.line << " (longest standstill " << stood << " s)" << std::endl;
        EXPECT_EQ(taken.count, samples) << reader->Output();
        EXPECT_TRUE(taken.inOrder) << taken.line;
    }

    const bool heldBack = std::any_of(c.readers.begin(), c.readers.end(), [](Reader r) { return r != Reader::TAKES; });
    const std::size_t logged = LogText().size();
    const auto start = Clock::now();
    engine.Shutdown();
    std::cout << c.name << ": Shutdown " << std::chrono::duration<double>(Clock::now() - start).count() << " s"
              << std::endl;
    // What a reader had not acknowledged goes with the writer, counted in the log.
    if (heldBack) {
        static const std::regex kDropped(R"(DataWriter on topic Numbered deleted before every matched reader acknowledged its samples: (\d+) samples of its history dropped)");
        std::smatch dropped;
        const std::string log = LogText().substr(logged);
        ASSERT_TRUE(std::regex_search(log, dropped, kDropped)) << log;
        EXPECT_GE(std::stoi(dropped[1]), samples / 2 - 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepAllDelivery, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace activetest
