// ACTIVE_STATIC_MONITORING and FULL_ACTIVE_STATIC against an in-process Fast DDS peer: configured
// readers, readers added, re-filtered and removed at run time, writers added at run time.

#include <gmock/gmock.h>

#include "ActiveTestSupport.h"
#include "middleware/cdr/Cdr.h"

namespace activetest {
namespace {

using testing::HasSubstr;

// The engine's configuration and the peer's types file, 1_types.xml, are both read from this
// folder, so both sides use the same Act::Track and Act::Note.
const std::string kFolder = kDataDir + "/monitor";

// Members are destroyed in reverse order of declaration: trackWriter and peer first, then the
// engine, then the listener. The engine is therefore gone before the listener it was bound to is
// destroyed.
class StaticMonitoring : public testing::Test {
protected:
    // The engine is initialised, bound and running before the peer joins the domain. Every test in
    // this file uses its own domain id (51 to 61), which keeps one test's participants out of
    // another's domain.
    void Start(EngineOperationMode mode, std::int32_t domainId) {
        engine.Init(ConfigurationFor(mode, domainId, kFolder));
        engine.BindListener(&listener, kAllData);
        engine.Run();
        peer = std::make_unique<Peer>(domainId, kFolder + "/1_types.xml");
        // Created in every test, including those that never write on it. It makes sure a peer
        // writer exists on the topic of the configured Tracks reader.
        trackWriter = peer->Writer("Tracks", "Act::Track");
    }

    // A track as a Fast DDS 2.x writer sends it: wide characters as 4 bytes.
    std::vector<std::uint8_t> Track(std::int32_t id, std::int32_t speed) const {
        // Built from the peer's own type, so the bytes follow the peer's layout and not the
        // engine's.
        mw::DynamicData d(peer->Type("Act::Track"));
        d.SetInt32("id", id);
        d.SetInt32("speed", speed);
        auto& command = d.Loan("command");
        // The union branch chosen by discriminator 5 carries a string. For id 2 it holds "t2",
        // which the first test reads back as command.target.
        command.SetDiscriminator(5);
        command.SetString("target", "t" + std::to_string(id));
        auto& grid = d.Loan("grid");
        // Positions 1 to 6 hold 10, 20, 30, 40, 50 and 60. The listener reports them as the flat
        // array [10,20,30,40,50,60].
        for (std::uint32_t i = 1; i <= 6; ++i) grid.SetInt16(mw::AtPosition(i), static_cast<std::int16_t>(i * 10));
        auto& path = d.Loan("path");
        // Element 1 gets only x = 1.5 and element 2 only y = -2.0. The listener shows them at
        // path[0].x and path[1].y.
        path.SetLength(2);
        path.Loan(mw::AtPosition(1)).SetFloat64("x", 1.5);
        path.Loan(mw::AtPosition(2)).SetFloat64("y", -2.0);
        d.SetWString("label", u"\u00e9t\u00e9");
        // Odd ids leave the optional member unset. This is what lets the first test check that id
        // 1 arrives without a note.
        if (id % 2 == 0) d.SetString("note", "even");
        // CdrOptions{4} is the 4-byte wide-character width named above. The same option decodes
        // what the engine writes when the peer reads it back.
        return mw::ToCdrBuffer(d, mw::Encoding{mw::CdrVersion::XCDR1, true}, mw::CdrOptions{4});
    }

    // Writes on the topic until the listener has `count` samples of it (discovery takes a moment).
    void WriteUntilSeen(fastddspeer::DataWriter& writer, const std::string& topic, std::size_t count,
                        const std::vector<std::uint8_t>& sample) {
        // Writing before the writer matches would send to nobody, so the loop only starts once a
        // reader is matched.
        ASSERT_TRUE(Eventually([&] { return writer.MatchedReaders() > 0; })) << topic;
        // Each round writes another copy of the same sample, so the listener may end up with more
        // than `count` of them. Callers compare with at least `count`, or clear the listener
        // afterwards.
        ASSERT_TRUE(Eventually([&] {
            writer.Write(sample);
            std::this_thread::sleep_for(20ms);
            return listener.UserJsonOf(topic).size() >= count;
        })) << topic;
        // Copies still on their way arrive before the caller looks again.
        std::this_thread::sleep_for(200ms);
    }

    // A track id no test writes.
    static constexpr std::int32_t kProbe = 99;

    // The engine's reader learns of a writer a moment after the writer matched it, and takes nothing the
    // writer wrote before (Cyclone DDS starts a volatile reader at the latest sample of a writer of another
    // vendor): a probe is written until `recorder` has it, then forgotten.
    void AwaitReaderOf(fastddspeer::DataWriter& writer, const std::string& topic, RecordingListener& recorder) {
        // Same pattern as WriteUntilSeen, but with a probe id, so the samples a test writes later
        // are never mistaken for the ones used to wait for discovery.
        ASSERT_TRUE(Eventually([&] { return writer.MatchedReaders() > 0; })) << topic;
        ASSERT_TRUE(Eventually([&] {
            writer.Write(Track(kProbe, 0));
            std::this_thread::sleep_for(20ms);
            return !recorder.UserJsonOf(topic).empty();
        })) << topic;
        std::this_thread::sleep_for(200ms);
        // Probes still in flight can land after this Clear. That is why Written drops them by id
        // instead of relying on the Clear.
        recorder.Clear();
    }

    // What `recorder` has of a topic but probes.
    static std::vector<nlohmann::json> Written(const RecordingListener& recorder, const std::string& topic) {
        auto samples = recorder.UserJsonOf(topic);
        // A sample with id 99 is a probe wherever it came from, so no test may write a track with
        // that id.
        std::erase_if(samples, [](const nlohmann::json& sample) { return sample["SampleData"]["id"] == kProbe; });
        return samples;
    }

    RecordingListener listener;
    Velorin::Tessalink engine;
    std::unique_ptr<Peer> peer;
    std::shared_ptr<fastddspeer::DataWriter> trackWriter;
};

// Tracks is read by a reader from the configuration, not one added at run time.
TEST_F(StaticMonitoring, ConfiguredReaderDeliversEveryMemberWithItsSampleInformation) {
    Start(EngineOperationMode::ACTIVE_STATIC_MONITORING, 51);
    AwaitReaderOf(*trackWriter, "Tracks", listener);
    // Writes ids 1, 2 and 3 with speeds 20, 40 and 60. The checks below assume they are delivered
    // in this order, with samples[1] being id 2 at speed 40.
    for (std::int32_t id = 1; id <= 3; ++id) trackWriter->Write(Track(id, id * 20));
    ASSERT_TRUE(Eventually([&] { return Written(listener, "Tracks").size() >= 3; }));
    const auto samples = Written(listener, "Tracks");
    ASSERT_EQ(samples.size(), 3u);
    const nlohmann::json& data = samples[1]["SampleData"];
    EXPECT_EQ(data["id"], 2);
    EXPECT_EQ(data["speed"], 40);
    EXPECT_EQ(data["command"]["target"], "t2");
    EXPECT_EQ(data["grid"], nlohmann::json::parse("[10,20,30,40,50,60]"));
    EXPECT_EQ(data["path"][0]["x"], 1.5);
    EXPECT_EQ(data["path"][1]["y"], -2.0);
    // Fast DDS 2.x wide characters (4 bytes each) read by the writer's vendor.
    EXPECT_EQ(data["label"], "\u00e9t\u00e9");
    // The optional member: present on even ids only.
    EXPECT_EQ(data["note"], "even");
    // Id 1 is odd, so note must be either missing or null.
    EXPECT_FALSE(samples[0]["SampleData"].contains("note") && !samples[0]["SampleData"]["note"].is_null())
        << samples[0].dump();
    const nlohmann::json& info = samples[1]["SampleMetaData"];
    // 51 is the domain id passed to Start, carried into each sample's metadata.
    EXPECT_EQ(info["CommonMetaData"]["domain_id"], 51) << info.dump();
    EXPECT_THAT(LogText(), HasSubstr("Starting to monitor Topic Tracks"));
    // UserMaps gives flat "SampleData.id" keys with string values, so the probe is filtered here
    // by comparing against the string "99".
    auto maps = listener.UserMaps();
    std::erase_if(maps, [](const auto& map) { return map.at("SampleData.id") == std::to_string(kProbe); });
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps[0].at("SampleData.id"), "1");
}


// FastTracks has a filter set in the configuration. Track(1, 40) passes it and is used only to
// wait for discovery.
TEST_F(StaticMonitoring, ConfiguredFilterNarrowsAndIsReplacedWhileRunning) {
    Start(EngineOperationMode::ACTIVE_STATIC_MONITORING, 52);
    auto fast = peer->Writer("FastTracks", "Act::Track");
    WriteUntilSeen(*fast, "FastTracks", 1, Track(1, 40));
    listener.Clear();
    fast->Write(Track(2, 10));
    fast->Write(Track(3, 50));
    ASSERT_TRUE(Eventually([&] { return listener.UserJsonOf("FastTracks").size() >= 1; }));
    // Of speeds 10 and 50, only id 3 (speed 50) passes the configured filter. The pause gives a
    // wrongly passed id 2 time to arrive before the count is checked.
    std::this_thread::sleep_for(300ms);
    auto seen = listener.UserJsonOf("FastTracks");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["SampleData"]["id"], 3);

    // The replacement filter inverts the choice. Id 4 at speed 60 is dropped and id 5 at speed 10
    // passes.
    engine.UpdateReaderFilter("FastTracks", "speed < 20");
    listener.Clear();
    fast->Write(Track(4, 60));
    fast->Write(Track(5, 10));
    ASSERT_TRUE(Eventually([&] { return listener.UserJsonOf("FastTracks").size() >= 1; }));
    std::this_thread::sleep_for(300ms);
    seen = listener.UserJsonOf("FastTracks");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["SampleData"]["id"], 5);

    // Tracks is read without any filter, so its filter cannot be replaced.
    EXPECT_THAT(FailureOf([&] { engine.UpdateReaderFilter("Tracks", "id > 1"); }),
                HasSubstr("Topic - Tracks is not filter enabled. If topic is defined in XML, make sure it has a correct "
                          "filter syntax (e.g. <filter name=\"SquareFilter\" kind=\"builtin.sql\"><expression>x>30"
                          "</expression></filter>"));
    // A malformed expression is refused with an error. The message has a double space after
    // "topic", which the test matches exactly.
    EXPECT_THAT(FailureOf([&] { engine.UpdateReaderFilter("FastTracks", "speed <"); }),
                HasSubstr("Error modifying filter expression to topic  = FastTracks. Error - "));
    EXPECT_THAT(FailureOf([&] { engine.UpdateReaderFilter("Nowhere", "1=1"); }),
                HasSubstr("No reader found for topic Nowhere"));
}

// The filter "id = 2" is given directly to a reader added at run time.
TEST_F(StaticMonitoring, ReaderAddedFilteredAndRemovedAtRunTime) {
    Start(EngineOperationMode::ACTIVE_STATIC_MONITORING, 53);
    auto extra = peer->Writer("Extra", "Act::Track");
    engine.AddReader("Extra", "Act::Track", "Qos::Reliable", "id = 2");
    ASSERT_TRUE(Eventually([&] { return extra->MatchedReaders() > 0; }));
    // Ids 1 to 3 over and over until the reader, which learns of the writer a moment after the writer
    // matched it, has one: only those of id 2 pass its filter.
    ASSERT_TRUE(Eventually([&] {
        // Writing ids 1 to 3 in every round ensures that id 2 is among whatever the reader
        // receives once discovery completes.
        for (std::int32_t id = 1; id <= 3; ++id) extra->Write(Track(id, 0));
        std::this_thread::sleep_for(20ms);
        return !listener.UserJsonOf("Extra").empty();
    }));
    std::this_thread::sleep_for(300ms);
    for (const auto& sample : listener.UserJsonOf("Extra")) EXPECT_EQ(sample["SampleData"]["id"], 2);

    // A second AddReader on the same topic is refused, even with a different QoS and filter.
    EXPECT_THAT(FailureOf([&] { engine.AddReader("Extra", "Act::Track", "", ""); }),
                HasSubstr("Reader for Topic = Extra already exists. Ignoring AddReader request"));
    // An empty filter given to a run-time reader selects everything.
    engine.UpdateReaderFilter("Extra", "");
    // Id 7 would fail "id = 2", so receiving it shows the empty filter really replaced the old
    // one.
    listener.Clear();
    extra->Write(Track(7, 0));
    ASSERT_TRUE(Eventually([&] { return listener.UserJsonOf("Extra").size() >= 1; }));

    engine.RemoveReader("Extra");
    // The writer losing its match shows the reader left the domain, not just the engine's
    // bookkeeping.
    ASSERT_TRUE(Eventually([&] { return extra->MatchedReaders() == 0; }));
    listener.Clear();
    extra->Write(Track(8, 0));
    // Nothing should arrive. The pause gives a sample that was wrongly still read time to show up.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(listener.UserJsonOf("Extra").empty());
    // Removing a reader that was already removed is reported as an error.
    EXPECT_THAT(FailureOf([&] { engine.RemoveReader("Extra"); }),
                HasSubstr("Error RemoveReader to topic  = Extra. Error - No reader found for topic Extra"));

    // Removed means gone: the same topic can be read again, with a default QoS and no filter.
    engine.AddReader("Extra", "Act::Track", "", "");
    ASSERT_TRUE(Eventually([&] { return extra->MatchedReaders() > 0; }));
    WriteUntilSeen(*extra, "Extra", 1, Track(9, 0));
}

TEST_F(StaticMonitoring, RefusedReaderAdditionsLeaveNothingBehind) {
    Start(EngineOperationMode::ACTIVE_STATIC_MONITORING, 54);
    // The type is unknown, so the reader is refused.
    EXPECT_THAT(FailureOf([&] { engine.AddReader("Odd", "Act::Nothing", "", ""); }),
                HasSubstr(" Error dissecting dynamic type = Act::Nothing. Error = "));
    // The QoS profile name is not found in the loaded files.
    EXPECT_THAT(FailureOf([&] { engine.AddReader("Odd", "Act::Track", "Qos::Missing", ""); }),
                HasSubstr("No DR QOS with profile name = Qos::Missing found in loaded xml files. Error = "));
    // The content-filtered topic of a configured reader is no topic.
    EXPECT_THAT(FailureOf([&] { engine.AddReader("Fast", "Act::Track", "", ""); }),
                HasSubstr("Error in InsertNewReaderRecord. Error = TopicDescription 'Fast' is not a Topic"));
    // The filter "speed >" cannot be parsed, so the reader record is refused.
    EXPECT_THAT(FailureOf([&] { engine.AddReader("Odd", "Act::Track", "", "speed >"); }),
                HasSubstr("Error in InsertNewReaderRecord. Error = "));
    // A reader must read the topic's own type: Notes carries Act::Note.
    EXPECT_EQ(FailureOf([&] { engine.AddReader("Notes", "Act::Track", "", ""); }),
              "Error Tessalink::AddReader. Error = Type = Act::Track does not match the type = Act::Note of Topic = "
              "Notes. Ignoring AddReader request");
    // The profile exists but contradicts itself: a history depth of 10 cannot fit within
    // max_samples_per_instance of 2.
    EXPECT_EQ(FailureOf([&] { engine.AddReader("Odd", "Act::Track", "Qos::Tight", ""); }),
              "Error Tessalink::AddReader. Error = DR QOS with profile name = Qos::Tight is inconsistent. Error = "
              "history depth 10 is above resource_limits max_samples_per_instance 2");
    // The same Notes topic that was refused with the wrong type is now read with its own type.
    auto notes = peer->Writer("Notes", "Act::Note");
    engine.AddReader("Notes", "Act::Note", "", "");
    mw::DynamicData note(peer->Type("Act::Note"));
    note.SetString("text", "read as a note");
    WriteUntilSeen(*notes, "Notes", 1, mw::ToCdrBuffer(note, mw::Encoding{mw::CdrVersion::XCDR1, true}));
    EXPECT_EQ(listener.UserJsonOf("Notes")[0]["SampleData"]["text"], "read as a note");
    // None of them left a record: the topic is free.
    auto odd = peer->Writer("Odd", "Act::Track");
    engine.AddReader("Odd", "Act::Track", "", "");
    WriteUntilSeen(*odd, "Odd", 1, Track(1, 0));
}

// Refusal in a mode that has no publisher.
TEST_F(StaticMonitoring, WritersAreAddedOnlyWhereThereIsAPublisher) {
    Start(EngineOperationMode::ACTIVE_STATIC_MONITORING, 55);
    // A mode without a publisher refuses before changing anything.
    EXPECT_THAT(FailureOf([&] { engine.AddWriter("Out", "Act::Track", ""); }),
                HasSubstr("AddWriter needs a publisher, which operation mode ACTIVE_STATIC_MONITORING does not create"));
}

// A FULL_ACTIVE_STATIC engine has a publisher, so AddWriter works here.
TEST_F(StaticMonitoring, FullActiveStaticAddsWritersOncePerTopic) {
    Start(EngineOperationMode::FULL_ACTIVE_STATIC, 56);
    engine.AddWriter("Out", "Act::Track", "Qos::Reliable");
    EXPECT_THAT(FailureOf([&] { engine.AddWriter("Out", "Act::Track", ""); }),
                HasSubstr("DataWriter for topic = Out already exists"));
    // The configured writer's topic counts too.
    EXPECT_THAT(FailureOf([&] { engine.AddWriter("Notes", "Act::Note", ""); }),
                HasSubstr("DataWriter for topic = Notes already exists"));
    EXPECT_THAT(FailureOf([&] { engine.AddWriter("Other", "Act::Nothing", ""); }),
                HasSubstr(" Error dissecting dynamic type = Act::Nothing. Error = "));
    EXPECT_THAT(FailureOf([&] { engine.AddWriter("Other", "Act::Track", "Qos::Missing"); }),
                HasSubstr("No DW QOS with profile name = Qos::Missing found in loaded xml files. Error = "));
    // The log shows FULL_ACTIVE_STATIC running the static-monitoring initialisation first and the
    // message-injection initialisation after it.
    const std::string log = LogText();
    const auto staticLine = log.find("Initializing Engine according to ACTIVE_STATIC_MONITORING Operation Mode");
    const auto injectionLine = log.find("Initializing Engine according to MESSAGE_INJECTION Operation Mode");
    ASSERT_NE(staticLine, std::string::npos);
    ASSERT_NE(injectionLine, std::string::npos);
    EXPECT_LT(staticLine, injectionLine);
}

// Shutdown has to remove the engine's participant from the domain, not just stop delivering
// samples.
TEST_F(StaticMonitoring, AfterShutdownNoParticipantIsLeftInTheDomain) {
    Start(EngineOperationMode::FULL_ACTIVE_STATIC, 57);
    ASSERT_TRUE(Eventually([&] { return trackWriter->MatchedReaders() > 0; }));
    engine.Shutdown();
    // The peer's writer dropping to zero matched readers shows the engine's reader was deleted.
    EXPECT_TRUE(Eventually([&] { return trackWriter->MatchedReaders() == 0; }));
}

// The engine's writer is added on the topic its own configured reader already reads, so one
// injection reaches both that reader and the peer.
TEST_F(StaticMonitoring, FullActiveStaticInjectsWhatItsOwnReaderAndAPeerReceive) {
    Start(EngineOperationMode::FULL_ACTIVE_STATIC, 58);
    auto peerReader = peer->Reader("Tracks", "Act::Track");
    engine.AddWriter("Tracks", "Act::Track", "Qos::Reliable");
    ASSERT_TRUE(Eventually([&] { return listener.UserCount() == 0 && peerReader != nullptr; }));
    // The command uses discriminator 1 with ticks 9. The grid is given as two rows of three and
    // read back flat as [1,2,3,4,5,6].
    const std::string json = R"({"SampleData":{"id":7,"speed":33,"command":{"discriminator":1,"ticks":9},
        "grid":[[1,2,3],[4,5,6]],"path":[{"x":0.5,"y":1.5}],"label":"\u00e9\u00e9"}})";
    // Validation only: nothing reaches anybody.
    engine.InjectMessage("Tracks_DW", json, true, true, true);
    // The pause gives a sample that validation wrongly sent time to reach the listener.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(listener.UserJsonOf("Tracks").size(), 0u);

    // The name Tracks_DW is the topic plus "_DW". Injection repeats until the engine's own reader
    // has matched the new writer and received a copy.
    ASSERT_TRUE(Eventually([&] {
        engine.InjectMessage("Tracks_DW", json, true, true, false);
        std::this_thread::sleep_for(50ms);
        return !listener.UserJsonOf("Tracks").empty();
    }));
    const auto seen = listener.UserJsonOf("Tracks");
    const nlohmann::json& data = seen[0]["SampleData"];
    EXPECT_EQ(data["id"], 7);
    EXPECT_EQ(data["command"]["ticks"], 9);
    EXPECT_EQ(data["grid"], nlohmann::json::parse("[1,2,3,4,5,6]"));
    EXPECT_EQ(data["label"], "\u00e9\u00e9");

    // The peer reads what the engine wrote, wide characters included.
    const auto received = mw::test::TakeAtLeast(*peerReader, 1);
    // The peer takes the last sample it received, since the loop above may have injected several
    // copies.
    ASSERT_FALSE(received.empty());
    // The sample is decoded with the same 4-byte wide-character width that Track uses for
    // encoding.
    const auto value = mw::FromCdrBuffer(peer->Type("Act::Track"), received.back().data, mw::CdrOptions{4});
    EXPECT_EQ(value.GetInt32("id"), 7);
    EXPECT_EQ(value.GetWString("label"), u"\u00e9\u00e9");

    // The same sample as a field map.
    listener.Clear();
    // Keys are dotted member paths with values given as strings. "8" becomes the integer id 8.
    engine.InjectMessage("Tracks_DW",
                         std::map<std::string, std::string>{{"SampleData.id", "8"}, {"SampleData.speed", "1"},
                                                            {"SampleData.label", "x"}},
                         true, true, false);
    ASSERT_TRUE(Eventually([&] { return !listener.UserJsonOf("Tracks").empty(); }));
    EXPECT_EQ(listener.UserJsonOf("Tracks")[0]["SampleData"]["id"], 8);

    // No writer has this name, so the injection fails.
    EXPECT_THAT(FailureOf([&] { engine.InjectMessage("Nobody_DW", json, true, true, false); }),
                HasSubstr("No DataWriter with Name = Nobody_DW was not found. Make sure that the XML participant "
                          "definition file "));
    // An id given as the string "x" cannot become an int32, so the injection is refused.
    EXPECT_THAT(FailureOf([&] { engine.InjectMessage("Tracks_DW", R"({"SampleData":{"id":"x"}})", true, true, false); }),
                HasSubstr("Error dissecting user input to DDS message on Tracks_DW. Error - "));
    // The configured writer is found by its full name.
    engine.InjectMessage("Pub::NoteWriter", R"({"SampleData":{"text":"hello"}})", true, true, false);
}

// Throws from the callback of one sample.
class ThrowingListener : public RecordingListener {
public:
    // The callback throws for id 2 before recording it, so id 2 never reaches the recorded
    // samples.
    void OnUserDataJson(const std::string& json) override {
        if (nlohmann::json::parse(json)["SampleData"]["id"] == 2) throw std::runtime_error("listener refused id 2");
        RecordingListener::OnUserDataJson(json);
    }
};

// The test sets up the engine itself, because it needs a listener other than the fixture's.
TEST_F(StaticMonitoring, AThrowingListenerLosesOnlyItsOwnSample) {
    // Declared in the test body, so it is destroyed before the fixture's peer and engine. This is
    // why the listener is unbound before the test returns.
    ThrowingListener throwing;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, 59, kFolder));
    // Only the JSON callback is bound, which is the one that throws.
    engine.BindListener(&throwing, Velorin::ON_USER_DATA_JSON);
    engine.Run();
    peer = std::make_unique<Peer>(59, kFolder + "/1_types.xml");
    trackWriter = peer->Writer("Tracks", "Act::Track");
    AwaitReaderOf(*trackWriter, "Tracks", throwing);
    for (std::int32_t id = 1; id <= 4; ++id) trackWriter->Write(Track(id, 0));
    ASSERT_TRUE(Eventually([&] { return Written(throwing, "Tracks").size() >= 3; }));
    const auto samples = Written(throwing, "Tracks");
    std::vector<std::int32_t> ids;
    for (const auto& sample : samples) ids.push_back(sample["SampleData"]["id"]);
    // Id 2 is lost, and ids 1, 3 and 4 still arrive in order after the exception.
    ASSERT_EQ(ids, (std::vector<std::int32_t>{1, 3, 4}));
    // Id 2 was the writer's next sample after id 1.
    const auto& first = samples[0]["SampleMetaData"]["DDSSampleInfo"];
    // The refused sample follows id 1 from the same writer. For example, if id 1 had sequence
    // number 12, the log must contain "SampleSeq# = 13".
    const std::int64_t refused = first["publication_sequence_number"].get<std::int64_t>() + 1;
    EXPECT_THAT(LogText(), HasSubstr(" - SampleSeq# = " + std::to_string(refused) + " - error = listener refused id 2"));
    // The peer leaves after this listener is gone: its writer then disposes its instances, which is delivered.
    engine.UnbindListener();
}

// A configured reader's inconsistent QoS is already refused at Init. The message names the
// participant, the reader and the profile.
TEST(ActiveInit, AConfiguredReaderOfInconsistentQosIsRefusedNamingItsProfile) {
    Velorin::Tessalink engine;
    auto configuration = ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, 61, "");
    configuration.ddsConfigurationFilesPath = {kFolder + "/1_types.xml", kDataDir + "/inconsistent/2_participant.xml"};
    EXPECT_THAT(FailureOf([&] { engine.Init(configuration); }),
                HasSubstr("domain_participant 'Participants::Monitor': data_reader 'TrackReader': QoS profile Qos::Tight: "
                          "history depth 10 is above resource_limits max_samples_per_instance 2"));
}

// The first Init fails because no file defines a participant. Afterwards, the same engine object
// must accept a full configuration.
TEST(ActiveInit, ARefusedInitNamesItsCauseAndTheEngineCanBeInitialisedAgain) {
    Velorin::Tessalink engine;
    auto noParticipant = ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, 60, "");
    noParticipant.ddsConfigurationFilesPath = {kFolder + "/1_types.xml"};
    EXPECT_THAT(FailureOf([&] { engine.Init(noParticipant); }),
                HasSubstr("no DDS participant compliant file was loaded by the engine. Cannot create participant"));
    RecordingListener listener;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, 60, kFolder));
    engine.BindListener(&listener, kAllData);
    engine.Run();
    Peer peer(60, kFolder + "/1_types.xml");
    auto writer = peer.Writer("Tracks", "Act::Track");
    // A match shows that the second Init and Run created a working reader.
    ASSERT_TRUE(Eventually([&] { return writer->MatchedReaders() > 0; }));
}

}  // namespace
}  // namespace activetest
