#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TransportSupport.h"
#include "middleware/xml/TypeLoader.h"
#include "passive/support/LogRecorder.h"
#include "support/HangWatchdog.h"
#include "support/PeerProcess.h"
#include "support/UnderSanitizer.h"

namespace mw {
namespace {

using namespace test;
using ::testsupport::HangWatchdog;
using ::testsupport::PeerProcess;
using namespace std::chrono_literals;

XmlTree KeepAllReliable()
{
    return XmlTree{"datawriter_qos", {}, {}, {
        XmlTree{"reliability", {}, {}, {XmlTree{"kind", {}, "RELIABLE_RELIABILITY_QOS", {}}}},
        XmlTree{"history", {}, {}, {XmlTree{"kind", {}, "KEEP_ALL_HISTORY_QOS", {}}}}}};
}

// A ddsperf subscriber that can be frozen: stopped, it matched our writers but acknowledges nothing.
// `timeout` leads a process group of its own, so the group signal reaches ddsperf too; it outlives
// the test's watchdog, so that a slow run meets the watchdog, not a reader that has gone.
class FrozenReader {
public:
    explicit FrozenReader(int domain)
        : peer_({"timeout", "300", "ddsperf", "-i", std::to_string(domain), "-n", "4", "sub"}) {}
    ~FrozenReader() { Thaw(); }
    bool Started() const { return peer_.Started(); }
    void Freeze() { peer_.SignalGroup(SIGSTOP); }
    void Thaw() { peer_.SignalGroup(SIGCONT); }
    std::string Output() const { return peer_.Output(); }

private:
    PeerProcess peer_;
};

// A reliable writer that keeps every sample, matched with `reader`, which is then frozen out of
// acknowledging `unacknowledged` samples.
std::shared_ptr<DataWriter> WriterWithBacklog(Publisher& publisher, const std::shared_ptr<Topic>& topic,
                                              FrozenReader& reader, const std::string& name,
                                              const std::vector<std::uint8_t>& sample, int unacknowledged)
{
    reader.Thaw();
    auto writer = publisher.CreateDataWriter(topic, KeepAllReliable(), name);
    if (!Eventually([&] { return writer->MatchedReaders() > 0; })) return nullptr;
    reader.Freeze();
    for (int i = 0; i < unacknowledged; ++i) writer->Write(sample);
    return writer;
}

// The samples each deletion reported dropped, in the order of the reports (-1: a report whose count is
// no number).
std::vector<long> DroppedCounts(const testlog::LogRecorder& log)
{
    const std::string head = "DataWriter on topic DDSPerfRDataKS deleted before every matched reader acknowledged its samples: ";
    const std::string tail = " samples of its history dropped";
    std::vector<long> counts;
    for (const auto& message : log.Messages(Velorin::warning)) {
        const auto at = message.find(head);
        if (at == std::string::npos) continue;
        const auto number = message.substr(at + head.size());
        const auto end = number.find(tail);
        const auto digits = number.substr(0, end);
        const bool valid = end != std::string::npos && !digits.empty() && digits.size() < 12 &&
                           digits.find_first_not_of("0123456789") == std::string::npos;
        counts.push_back(valid ? std::stol(digits) : -1);
    }
    return counts;
}

// A writer whose reliable reader acknowledges nothing neither holds its own deletion up nor its
// participant's: what the reader still lacks is dropped, and each writer says how much. Writers are
// deleted one by one, then one with its participant; the handle left on that one after the close
// reports nothing again.
TEST(WriterDeletion, UnacknowledgedWritersAreDeletedPromptlyAndSayWhatTheyDropped)
{
    constexpr int kDomain = 34;
    FrozenReader reader(kDomain);
    ASSERT_TRUE(reader.Started());
    TypeRegistry registry;
    LoadTypesFromFile(std::string(VT_FIXTURES_DIR) + "/traffic/types/ddsperf-keyedseq.xml", registry);
    const auto type = registry.Find("KeyedSeq");
    DynamicData value(type);
    value.SetUInt32("keyval", 1);
    const auto sample = Serialize(value);
    testlog::LogRecorder log;

    auto participant = Participant::Create(kDomain, {});
    participant->RegisterType("KeyedSeq", type);
    auto topic = participant->CreateTopic("DDSPerfRDataKS", "KeyedSeq");
    auto publisher = participant->CreatePublisher();
    // A sanitizer makes each write many times dearer: fewer rounds and samples there.
    const int rounds = ::testsupport::UnderSanitizer() ? 3 : 8;
    const int backlog = ::testsupport::UnderSanitizer() ? 1000 : 4000;
    for (int round = 0; round < rounds; ++round) {
        auto writer = WriterWithBacklog(*publisher, topic, reader, "W" + std::to_string(round), sample, backlog);
        ASSERT_TRUE(writer) << "round " << round << ": no writer matched\n" << reader.Output();
        {
            const HangWatchdog watchdog(30s, "deleting a writer with unacknowledged samples");
            writer.reset();
        }
        ASSERT_EQ(DroppedCounts(log).size(), static_cast<std::size_t>(round + 1)) << "round " << round;
    }
    auto kept = WriterWithBacklog(*publisher, topic, reader, "Kept", sample, backlog);
    ASSERT_TRUE(kept) << reader.Output();
    {
        const HangWatchdog watchdog(30s, "closing a participant whose writer has unacknowledged samples");
        participant->Close();
        kept.reset();
        participant.reset();
    }

    const auto counts = DroppedCounts(log);
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(rounds + 1));
    for (const long count : counts) {
        EXPECT_GT(count, 0);
        EXPECT_LE(count, backlog);
    }
}

// A reliable writer keeping every sample within max_samples 5, whose only reader acknowledges nothing.
XmlTree KeepAllWithin5(const std::string& blocking)
{
    return XmlTree{"datawriter_qos", {}, {}, {
        XmlTree{"reliability", {}, {}, {XmlTree{"kind", {}, "RELIABLE_RELIABILITY_QOS", {}},
                                        XmlTree{"max_blocking_time", {}, {}, {XmlTree{"sec", {}, blocking, {}}}}}},
        XmlTree{"history", {}, {}, {XmlTree{"kind", {}, "KEEP_ALL_HISTORY_QOS", {}}}},
        XmlTree{"resource_limits", {}, {}, {XmlTree{"max_samples", {}, "5", {}}, XmlTree{"max_instances", {}, "1", {}},
                                            XmlTree{"max_samples_per_instance", {}, "5", {}}}}}};
}

// Writes until a fresh ddsperf reports samples received (it prints nothing before), then lets its
// acknowledgements arrive: a reader that has never acknowledged anything holds no writer back, so the
// wait for room needs one that has.
bool WriteUntilAcknowledging(DataWriter& writer, const FrozenReader& reader, const std::vector<std::uint8_t>& sample)
{
    const bool received = Eventually([&] {
        writer.Write(sample);
        std::this_thread::sleep_for(20ms);
        return reader.Output().find("total") != std::string::npos;
    });
    std::this_thread::sleep_for(300ms);
    return received;
}

// With resource limits, a write that finds the history full waits max_blocking_time for room and then
// fails with a TIMEOUT; room made by the reader's acknowledgements lets writes go on. (That Shutdown ends
// a wait without end is tested through the engine: Teardown.)
TEST(WriterRoom, AFullWriterWaitsItsBlockingTimeThenTimesOut)
{
    constexpr int kDomain = 35;
    FrozenReader reader(kDomain);
    ASSERT_TRUE(reader.Started());
    TypeRegistry registry;
    LoadTypesFromFile(std::string(VT_FIXTURES_DIR) + "/traffic/types/ddsperf-keyedseq.xml", registry);
    const auto type = registry.Find("KeyedSeq");
    DynamicData value(type);
    value.SetUInt32("keyval", 1);
    const auto sample = Serialize(value);

    auto participant = Participant::Create(kDomain, {});
    participant->RegisterType("KeyedSeq", type);
    auto topic = participant->CreateTopic("DDSPerfRDataKS", "KeyedSeq");
    auto publisher = participant->CreatePublisher();

    auto timed = publisher->CreateDataWriter(topic, KeepAllWithin5("1"), "Timed");
    ASSERT_TRUE(WriteUntilAcknowledging(*timed, reader, sample)) << reader.Output();
    reader.Freeze();
    for (int i = 0; i < 5; ++i) timed->Write(sample);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(
        {
            try {
                timed->Write(sample);
            } catch (const TransportError& e) {
                EXPECT_STREQ(e.what(), "write: TIMEOUT");
                throw;
            }
        },
        TransportError);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 10s);
    reader.Thaw();
    EXPECT_NO_THROW(timed->Write(sample));
}

}  // namespace
}  // namespace mw
