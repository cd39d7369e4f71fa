// ACTIVE_DYNAMIC_MONITORING: readers created for the writers discovery reports (Cyclone's ddsperf and
// an in-process Fast DDS writer), their discovery samples and data; writers of unknown types skipped.

#include <gmock/gmock.h>

#include "ActiveTestSupport.h"
#include "dissection/SampleMetadataDissector.h"
#include "middleware/cdr/Cdr.h"
#include "support/PeerProcess.h"

namespace activetest {
namespace {

using testing::HasSubstr;
using testsupport::PeerProcess;

// Dynamic mode with no folder: the engine takes its types from three XML files, ddsperf's keyed
// type and the Act types among them, so a discovered writer whose type none of them defines, such
// as Peer::Secret, gets no reader.
Velorin::EngineConfiguration DynamicConfiguration(std::int32_t domainId) {
    auto configuration = ConfigurationFor(EngineOperationMode::ACTIVE_DYNAMIC_MONITORING, domainId, "");
    configuration.ddsConfigurationFilesPath = {std::string(VT_FIXTURES_DIR) + "/traffic/types/ddsperf-keyedseq.xml",
                                               kDataDir + "/monitor/1_types.xml", kDataDir + "/dynamic/participant.xml"};
    return configuration;
}

// One Act::Track sample as CDR bytes, with speed three times its id: id 4 gives speed 12, checked
// below.
std::vector<std::uint8_t> Track(const mw::DynamicTypePtr& type, std::int32_t id) {
    mw::DynamicData d(type);
    d.SetInt32("id", id);
    d.SetInt32("speed", id * 3);
    return mw::ToCdrBuffer(d, mw::Encoding{mw::CdrVersion::XCDR1, true}, mw::CdrOptions{4});
}

// The first discovery sample of the topic, or null. The pointer points into `samples`, so it is
// valid only while that vector lives and is not changed.
const nlohmann::json* DiscoveryOf(const std::vector<nlohmann::json>& samples, const std::string& topic) {
    for (const auto& sample : samples)
        if (sample["SampleData"]["topic_name"] == topic) return &sample;
    return nullptr;
}

TEST(DynamicMonitoring, DiscoveredWritersAreReadAndAnnouncedAndUnknownTypesSkipped) {
    // Started before the engine, so discovery already reports its writer when the engine starts.
    // Its samples are checked below for keyval equal to seq modulo 4.
    PeerProcess ddsperf({"timeout", "30", "ddsperf", "-i", "61", "-n", "4", "-D", "25", "pub", "50Hz", "size", "16"});
    ASSERT_TRUE(ddsperf.Started());
    RecordingListener listener;
    Velorin::Tessalink engine;
    engine.Init(DynamicConfiguration(61));
    engine.BindListener(&listener, kAllData);
    engine.Run();

    Peer peer(61, kDataDir + "/monitor/1_types.xml");
    mw::LoadTypesFromFile(kDataDir + "/peer/secret.xml", peer.registry);
    auto tracks = peer.Writer("PeerTracks", "Act::Track");
    auto secret = peer.Writer("Secrets", "Peer::Secret");
    // A name that would forge a log record if written as it is.
    auto forged = peer.Writer("Forged\nTopic", "Peer::Secret");

    // Writing starts only once the engine's reader of PeerTracks has matched this writer.
    ASSERT_TRUE(Eventually([&] { return tracks->MatchedReaders() > 0; }, 15s)) << LogText();
    // Keeps writing until a sample of each topic, ours and ddsperf's, has been delivered.
    ASSERT_TRUE(Eventually([&] {
        tracks->Write(Track(peer.Type("Act::Track"), 4));
        std::this_thread::sleep_for(50ms);
        return !listener.UserJsonOf("PeerTracks").empty() && !listener.UserJsonOf("DDSPerfRDataKS").empty();
    }, 15s)) << ddsperf.Output();

    const auto discoveries = listener.DiscoveryJson();
    const nlohmann::json* ours = DiscoveryOf(discoveries, "PeerTracks");
    const nlohmann::json* theirs = DiscoveryOf(discoveries, "DDSPerfRDataKS");
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ((*ours)["SampleData"]["type_name"], "Act::Track");
    EXPECT_EQ((*theirs)["SampleData"]["type_name"], "KeyedSeq");
    EXPECT_EQ((*ours)["SampleData"]["entity_name"], "");
    // The discovery sample carries the writer's GUID as "0x" and 32 lowercase hex digits, equal to
    // what the peer reports for its writer.
    const std::string guid = (*ours)["SampleData"]["entity_guid"];
    EXPECT_THAT(guid, testing::MatchesRegex("0x[0-9a-f]{32}"));
    EXPECT_EQ(guid, GuidToHex(tracks->WriterGuid()));
    EXPECT_EQ((*ours)["SampleMetaData"]["CommonMetaData"]["topic_name"], "DataWriterEndpointDiscovery");
    // Only the first writer of a topic is announced, and writers of unknown types not at all.
    EXPECT_EQ(DiscoveryOf(discoveries, "Secrets"), nullptr);
    // Writing many samples must still announce the PeerTracks writer just once.
    std::size_t announcedTracks = 0;
    for (const auto& d : discoveries) announcedTracks += d["SampleData"]["topic_name"] == "PeerTracks" ? 1 : 0;
    EXPECT_EQ(announcedTracks, 1u);

    const auto data = listener.UserJsonOf("DDSPerfRDataKS").front()["SampleData"];
    EXPECT_EQ(data["keyval"], data["seq"].get<std::uint32_t>() % 4);
    EXPECT_EQ(listener.UserJsonOf("PeerTracks").front()["SampleData"]["speed"], 12);

    // The log record names the forged topic with its newline escaped as \x0a, and the raw newline
    // must never appear in the log.
    ASSERT_TRUE(Eventually([&] { return LogText().find("Forged\\x0aTopic") != std::string::npos; }));
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("ActivePublicationProcessor::Operation. error:  Error dissecting dynamic type = "
                               "Peer::Secret. Error = "));
    EXPECT_EQ(log.find("Forged\nTopic"), std::string::npos);
}

}  // namespace
}  // namespace activetest

// Installs ActiveEnvironment as a global environment, so its setup runs before every test this
// program runs.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new activetest::ActiveEnvironment);
    return RUN_ALL_TESTS();
}
