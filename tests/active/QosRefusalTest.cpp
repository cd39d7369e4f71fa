// Reader and writer QoS that no entity may be created with, refused with their profile and rule
// before anything exists (at Init from the participant file, at AddReader and AddWriter from a
// profile named at run time), and writers of another type than their topic's.

#include <gmock/gmock.h>

#include "ActiveTestSupport.h"
#include "middleware/cdr/Cdr.h"

namespace activetest {
namespace {

const std::string kTypes = kDataDir + "/monitor/1_types.xml";
const std::string kParticipants = kDataDir + "/qos/2_participant.xml";

struct Refusal {
    const char* profile;
    const char* rule;
};

// Every profile breaks its rule for a reader and for a writer of the keyed Act::Track.
const Refusal kRefusals[] = {
    {"DepthZero", "history depth 0 is below 1"},
    {"DepthNegative", "history depth -1 is below 1"},
    {"DeepHistory", "history depth 5 is above resource_limits max_samples_per_instance 2"},
    {"PerInstanceAboveMax", "resource_limits max_samples_per_instance 5 is above max_samples 2"},
    {"FewSamples", "resource_limits max_samples 10 is below max_instances 5 x max_samples_per_instance 4"},
    {"UnlimitedInstances", "resource_limits max_samples 10 is limited while max_instances is unlimited"},
    {"UnlimitedPerInstance", "resource_limits max_samples 10 is limited while max_samples_per_instance is unlimited"},
    {"Transient", "durability TRANSIENT_DURABILITY_QOS is not supported (no persistence service is configured)"},
};

Velorin::EngineConfiguration QosConfiguration(EngineOperationMode mode, std::int32_t domainId,
                                              const std::string& participant = "Participants::Monitor") {
    auto configuration = ConfigurationFor(mode, domainId, "", participant);
    configuration.ddsConfigurationFilesPath = {kTypes, kParticipants};
    return configuration;
}

TEST(QosRefusal, TheParticipantFileIsRefusedNamingEndpointProfileAndRule) {
    Velorin::Tessalink engine;
    for (const auto& refusal : kRefusals) {
        for (const std::string kind : {"Reader", "Writer"}) {
            SCOPED_TRACE(kind + refusal.profile);
            const std::string entity = kind == "Reader" ? "data_reader 'TrackReader'" : "data_writer 'TrackWriter'";
            EXPECT_THAT(FailureOf([&] {
                            engine.Init(QosConfiguration(EngineOperationMode::FULL_ACTIVE_STATIC, 62,
                                                         "Participants::" + kind + "Of" + refusal.profile));
                        }),
                        testing::HasSubstr("domain_participant 'Participants::" + kind + "Of" + refusal.profile +
                                           "': " + entity + ": QoS profile Qos::" + refusal.profile + ": " +
                                           refusal.rule));
        }
    }
    // Nothing of the refused participants stays: the valid one starts and reads.
    RecordingListener listener;
    engine.Init(QosConfiguration(EngineOperationMode::FULL_ACTIVE_STATIC, 62));
    engine.BindListener(&listener, kAllData);
    engine.Run();
    Peer peer(62, kTypes);
    auto writer = peer.Writer("Tracks", "Act::Track");
    EXPECT_TRUE(Eventually([&] { return writer->MatchedReaders() == 1; }, 20s));
}

class RunTimeQos : public testing::Test {
protected:
    void Start(std::int32_t domainId) {
        engine.Init(QosConfiguration(EngineOperationMode::FULL_ACTIVE_STATIC, domainId));
        engine.BindListener(&listener, kAllData);
        engine.Run();
        peer = std::make_unique<Peer>(domainId, kTypes);
    }

    RecordingListener listener;
    Velorin::Tessalink engine;
    std::unique_ptr<Peer> peer;
};

TEST_F(RunTimeQos, ProfilesNamedAtRunTimeAreRefusedBeforeAnyEntityExists) {
    Start(63);
    auto peerWriter = peer->Writer("Odd", "Act::Track");
    for (const auto& refusal : kRefusals) {
        SCOPED_TRACE(refusal.profile);
        const std::string profile = std::string("Qos::") + refusal.profile;
        EXPECT_EQ(FailureOf([&] { engine.AddReader("Odd", "Act::Track", profile, ""); }),
                  "Error Tessalink::AddReader. Error = DR QOS with profile name = " + profile +
                      " is inconsistent. Error = " + refusal.rule);
        EXPECT_EQ(FailureOf([&] { engine.AddWriter("Odd", "Act::Track", profile); }),
                  "Error Tessalink::AddWriter. Error = DW QOS with profile name = " + profile +
                      " is inconsistent. Error = " + refusal.rule);
    }
    EXPECT_THAT(LogText(), testing::HasSubstr("DW QOS with profile name = Qos::DepthZero is inconsistent. Error = "
                                              "history depth 0 is below 1"));

    // No reader, writer or record was left: the topic takes one reader and one writer, and what the
    // writer injects reaches the reader.
    engine.AddReader("Odd", "Act::Track", "Qos::Reliable", "");
    engine.AddWriter("Odd", "Act::Track", "Qos::Reliable");
    ASSERT_TRUE(Eventually([&] { return peerWriter->MatchedReaders() == 1; }, 20s));
    ASSERT_TRUE(Eventually([&] {
        engine.InjectMessage("Odd_DW", R"({"SampleData":{"id":4}})", true, true, false);
        std::this_thread::sleep_for(50ms);
        return !listener.UserJsonOf("Odd").empty();
    }, 20s));
    EXPECT_EQ(listener.UserJsonOf("Odd")[0]["SampleData"]["id"], 4);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(peerWriter->MatchedReaders(), 1);
}

TEST_F(RunTimeQos, AWriterOfAnotherTypeThanItsTopicsIsRefusedAndLeavesNothing) {
    Start(64);
    // Created before the two participants know each other.
    auto peerReader = peer->Reader("Tracks", "Act::Track");
    // Tracks carries Act::Track (its configured reader created it).
    EXPECT_EQ(FailureOf([&] { engine.AddWriter("Tracks", "Act::Note", "Qos::Reliable"); }),
              "Error Tessalink::AddWriter. Error = Type = Act::Note does not match the type = Act::Track of Topic = "
              "Tracks. Ignoring AddWriter request");
    EXPECT_THAT(FailureOf([&] { engine.InjectMessage("Tracks_DW", R"({"SampleData":{"text":"x"}})", true, true, false); }),
                testing::HasSubstr("No DataWriter with Name = Tracks_DW was not found"));
    // The writer of the topic's own type is still to be had, and writes the topic's type to the engine's
    // reader and to the peer (written until both have one: the peer matches the new writer in its time).
    engine.AddWriter("Tracks", "Act::Track", "Qos::Reliable");
    std::vector<mw::ReceivedSample> received;
    ASSERT_TRUE(Eventually([&] {
        engine.InjectMessage("Tracks_DW", R"({"SampleData":{"id":9,"speed":3}})", true, true, false);
        for (auto& sample : mw::test::TakeAtLeast(*peerReader, 1, 50ms)) received.push_back(std::move(sample));
        return !received.empty() && !listener.UserJsonOf("Tracks").empty();
    }, 20s)) << "peer: " << received.size() << ", engine: " << listener.UserJsonOf("Tracks").size();
    EXPECT_EQ(listener.UserJsonOf("Tracks")[0]["SampleData"]["speed"], 3);
    EXPECT_EQ(mw::FromCdrBuffer(peer->Type("Act::Track"), received.back().data, mw::CdrOptions{4}).GetInt32("id"), 9);
}

}  // namespace
}  // namespace activetest
