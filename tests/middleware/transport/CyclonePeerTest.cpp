#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "TransportSupport.h"
#include "support/PeerProcess.h"
#include "middleware/xml/TypeLoader.h"

namespace mw {
namespace {

using namespace test;
using ::testsupport::PeerProcess;
using namespace std::chrono_literals;

DynamicTypePtr KeyedSeq()
{
    TypeRegistry registry;
    LoadTypesFromFile(std::string(VT_FIXTURES_DIR) + "/traffic/types/ddsperf-keyedseq.xml", registry);
    return registry.Find("KeyedSeq");
}

XmlTree ReliableQos(const char* kind)
{
    XmlTree qos{kind, {}, {}, {}};
    XmlTree reliability{"reliability", {}, {}, {XmlTree{"kind", {}, "RELIABLE_RELIABILITY_QOS", {}}}};
    XmlTree history{"history", {}, {}, {XmlTree{"kind", {}, "KEEP_ALL_HISTORY_QOS", {}}}};
    qos.children = {reliability, history};
    return qos;
}

TEST(CyclonePeer, DdsperfPublisherIsDiscoveredAndReadWithItsInstances)
{
    PeerProcess pub({"timeout", "12", "ddsperf", "-i", "31", "-n", "4", "-D", "10", "pub", "50Hz", "size", "20"});
    ASSERT_TRUE(pub.Started());
    auto participant = Participant::Create(31, {});
    DiscoveredPublication found;
    ASSERT_TRUE(Eventually([&] {
        for (auto& p : participant->Publications()->Take())
            if (p.data.topic_name == "DDSPerfRDataKS") found = p;
        return !found.data.topic_name.empty();
    }));
    EXPECT_EQ(found.data.type_name, "KeyedSeq");
    EXPECT_TRUE(found.data.keyed);
    EXPECT_TRUE(found.data.qos.reliable);
    EXPECT_EQ(found.data.vendorId, 0x0110);

    const auto type = KeyedSeq();
    participant->RegisterType(found.data.type_name, type);
    auto reader = participant->CreateSubscriber()->CreateDataReader(participant->CreateTopic("DDSPerfRDataKS", "KeyedSeq"),
                                                                    ReliableQos("datareader_qos"), "DDSPerfRDataKS_DR");
    const auto samples = TakeAtLeast(*reader, 20);
    ASSERT_GE(samples.size(), 20u) << pub.Output();
    std::set<std::array<std::uint8_t, 16>> instances;
    for (const auto& s : samples) {
        ASSERT_TRUE(s.info.valid_data);
        const auto value = FromCdrBuffer(type, s.data);
        EXPECT_EQ(value.GetUInt32("keyval"), value.GetUInt32("seq") % 4);
        EXPECT_EQ(s.info.instance_handle.value, ComputeKeyHash(value));
        EXPECT_EQ(s.info.source_guid, found.data.guid);
        EXPECT_EQ(s.vendorId, 0x0110);
        instances.insert(s.info.instance_handle.value);
    }
    EXPECT_EQ(instances.size(), 4u);
}

// 16 KiB samples reach us as DATA_FRAG at a rate that fills socket buffers and reader histories: a
// reader that keeps every sample (taken on Cyclone's receive thread) and one with a deep bounded
// history (taken by its caller) each get an unbroken run of ddsperf's sequence numbers, every sample
// whole and under the instance its key names.
TEST(CyclonePeer, FragmentedSamplesAtAHighRateArriveWholeWithoutLoss)
{
    const auto type = KeyedSeq();
    auto participant = Participant::Create(33, {});
    participant->RegisterType("KeyedSeq", type);
    auto topic = participant->CreateTopic("DDSPerfRDataKS", "KeyedSeq");
    auto subscriber = participant->CreateSubscriber();
    XmlTree keepLast = ReliableQos("datareader_qos");
    keepLast.children[1] = XmlTree{"history", {}, {}, {XmlTree{"kind", {}, "KEEP_LAST_HISTORY_QOS", {}}, XmlTree{"depth", {}, "100000", {}}}};
    const std::vector<std::shared_ptr<DataReader>> readers = {
        subscriber->CreateDataReader(topic, ReliableQos("datareader_qos"), "KeepAll"),
        subscriber->CreateDataReader(topic, keepLast, "KeepLast")};
    PeerProcess pub({"timeout", "20", "ddsperf", "-i", "33", "-n", "4", "-D", "4", "pub", "20000Hz", "size", "16384"});
    ASSERT_TRUE(pub.Started());
    std::vector<std::vector<ReceivedSample>> received(readers.size());
    const auto takeAll = [&] {
        bool any = false;
        for (std::size_t r = 0; r < readers.size(); ++r)
            for (auto& s : readers[r]->Take()) {
                received[r].push_back(std::move(s));
                any = true;
            }
        return any;
    };
    while (pub.Running()) {
        takeAll();
        std::this_thread::sleep_for(10ms);
    }
    // Whatever is still on its way (repairs included) arrives within a quiet second.
    for (auto quietSince = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - quietSince < 1s;) {
        if (takeAll()) quietSince = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10ms);
    }
    for (std::size_t r = 0; r < readers.size(); ++r) {
        SCOPED_TRACE(readers[r]->Name());
        std::set<std::uint32_t> sequence;
        for (const auto& s : received[r]) {
            if (!s.info.valid_data) {
                // ddsperf disposes its instances as it ends.
                EXPECT_NE(s.info.instance_state, ALIVE_INSTANCE);
                EXPECT_FALSE(s.keySource.empty());
                continue;
            }
            const auto value = FromCdrBuffer(type, s.data);
            std::vector<std::uint8_t> baggage;
            value.GetValues<std::uint8_t>("baggage", baggage);
            // ddsperf's size counts the whole sample; its baggage is all 0xee.
            ASSERT_EQ(baggage.size(), 16384u - 12u);
            ASSERT_EQ(std::count(baggage.begin(), baggage.end(), 0xee), static_cast<std::ptrdiff_t>(baggage.size()));
            EXPECT_EQ(s.info.instance_handle.value, ComputeKeyHash(value));
            EXPECT_TRUE(sequence.insert(value.GetUInt32("seq")).second) << "duplicate " << value.GetUInt32("seq");
        }
        // Enough to have overrun the operating system's default socket buffer many times over.
        ASSERT_GT(sequence.size(), 2000u) << pub.Output();
        EXPECT_EQ(*sequence.rbegin() - *sequence.begin() + 1, sequence.size()) << "samples lost";
    }
}

TEST(CyclonePeer, SamplesWeWriteAreCountedByDdsperfWithoutLoss)
{
    // Long enough for a sample lost early to be repaired after the writer's next periodic heartbeat (3 s).
    PeerProcess sub({"timeout", "18", "ddsperf", "-i", "32", "-n", "4", "-D", "9", "sub"});
    ASSERT_TRUE(sub.Started());
    const auto type = KeyedSeq();
    auto participant = Participant::Create(32, {});
    participant->RegisterType("KeyedSeq", type);
    auto writer = participant->CreatePublisher()->CreateDataWriter(participant->CreateTopic("DDSPerfRDataKS", "KeyedSeq"),
                                                                   ReliableQos("datawriter_qos"), "DDSPerfRDataKS_DW");
    ASSERT_TRUE(Eventually([&] { return writer->MatchedReaders() > 0; })) << sub.Output();
    // Our side matches first; Cyclone drops data of a writer it has not matched yet, so give its
    // endpoint discovery a moment.
    std::this_thread::sleep_for(1500ms);
    constexpr std::uint32_t kCount = 40;
    for (std::uint32_t seq = 0; seq < kCount; ++seq) {
        DynamicData d(type);
        d.SetUInt32("seq", seq);
        d.SetUInt32("keyval", seq % 4);
        const std::vector<std::uint8_t> baggage(8, 0xee);
        d.SetValues<std::uint8_t>("baggage", baggage);
        writer->Write(Serialize(d));
        std::this_thread::sleep_for(10ms);
    }
    sub.Wait();
    const auto output = sub.Output();
    // Each report line: "... size 20 total <n> lost <m> delta ..."; the last one counts everything.
    const auto at = output.rfind(" total ");
    ASSERT_NE(at, std::string::npos) << output;
    std::istringstream report(output.substr(at));
    std::string totalWord, lostWord;
    std::uint64_t total = 0, lost = 0;
    report >> totalWord >> total >> lostWord >> lost;
    ASSERT_EQ(lostWord, "lost") << output;
    EXPECT_EQ(total, kCount) << output;
    EXPECT_EQ(lost, 0u) << output;
}

}  // namespace
}  // namespace mw
