#include <gtest/gtest.h>

#include <signal.h>

#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>

#include "TransportSupport.h"
#include "middleware/xml/TypeLoader.h"
#include "support/HangWatchdog.h"
#include "support/PeerProcess.h"
#include "support/UnderSanitizer.h"

namespace mw {
namespace {

using namespace test;
using ::testsupport::HangWatchdog;
using ::testsupport::PeerProcess;
using namespace std::chrono_literals;
namespace dds = eprosima::fastdds::dds;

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

// A reliable writer with a heartbeat every `period`, matched with `reader`, then frozen out of acknowledging
// `unacknowledged` samples.
std::shared_ptr<DataWriter> WriterWithBacklog(Publisher& publisher, const std::shared_ptr<Topic>& topic,
                                              FrozenReader& reader, const std::string& name,
                                              const std::vector<std::uint8_t>& sample, int unacknowledged)
{
    reader.Thaw();
    auto writer = publisher.CreateDataWriter(topic, KeepAllReliable(), name);
    dds::DataWriter* native = publisher.Native()->lookup_datawriter(topic->Name());
    if (native == nullptr || native->is_enabled()) return nullptr;
    dds::DataWriterQos qos = native->get_qos();
    qos.reliable_writer_qos().times.heartbeatPeriod = eprosima::fastrtps::Duration_t(0, 200'000);
    if (native->set_qos(qos) != eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) return nullptr;
    writer->Enable();
    if (!Eventually([&] { return writer->MatchedReaders() > 0; })) return nullptr;
    reader.Freeze();
    for (int i = 0; i < unacknowledged; ++i) writer->Write(sample);
    // Heartbeats now go out unanswered, and stay armed.
    std::this_thread::sleep_for(20ms);
    return writer;
}

// Fast DDS deletes a writer by releasing its history one change at a time; a heartbeat that runs in
// between spins for ever on what was released, and the deletion waits for it. A frequent heartbeat
// and a long unacknowledged history make that likely: writers are deleted one by one, then with
// their participant.
TEST(WriterDeletion, UnacknowledgedWritersWithAFrequentHeartbeatAreDeletedPromptly)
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

    const HangWatchdog watchdog(90s, "deleting writers with unacknowledged samples");
    auto participant = Participant::Create(kDomain, {});
    participant->RegisterType("KeyedSeq", type);
    auto topic = participant->CreateTopic("DDSPerfRDataKS", "KeyedSeq");
    auto publisher = participant->CreatePublisher();
    publisher->SetAutoenableCreatedEntities(false);
    // A sanitizer makes each write many times dearer: fewer rounds and samples there.
    const int rounds = ::testsupport::UnderSanitizer() ? 3 : 8;
    const int backlog = ::testsupport::UnderSanitizer() ? 1000 : 4000;
    for (int round = 0; round < rounds; ++round) {
        auto writer = WriterWithBacklog(*publisher, topic, reader, "W" + std::to_string(round), sample, backlog);
        ASSERT_TRUE(writer) << "round " << round << ": no writer matched\n" << reader.Output();
        writer.reset();
    }
    auto kept = WriterWithBacklog(*publisher, topic, reader, "Kept", sample, backlog);
    ASSERT_TRUE(kept) << reader.Output();
    participant.reset();
}

}  // namespace
}  // namespace mw
