// ACTIVE_STATIC_MONITORING and FULL_ACTIVE_STATIC against an in-process Fast DDS peer: configured
// readers, readers added, re-filtered and removed at run time, writers added at run time.

#include <gmock/gmock.h>

#include "ActiveTestSupport.h"
#include "middleware/cdr/Cdr.h"

namespace activetest {
namespace {

using testing::HasSubstr;

const std::string kFolder = kDataDir + "/monitor";

class StaticMonitoring : public testing::Test {
protected:
    void Start(EngineOperationMode mode, std::int32_t domainId) {
        engine.Init(ConfigurationFor(mode, domainId, kFolder));
        engine.BindListener(&listener, kAllData);
        engine.Run();
        peer = std::make_unique<Peer>(domainId, kFolder + "/1_types.xml");
        trackWriter = peer->Writer("Tracks", "Act::Track");
    }

    // A track as a Fast DDS 2.x writer sends it: wide characters as 4 bytes.
    std::vector<std::uint8_t> Track(std::int32_t id, std::int32_t speed) const {
        mw::DynamicData d(peer->Type("Act::Track"));
        d.SetInt32("id", id);
        d.SetInt32("speed", speed);
        auto& command = d.Loan("command");
        command.SetDiscriminator(5);
        command.SetString("target", "t" + std::to_string(id));
        auto& grid = d.Loan("grid");
        for (std::uint32_t i = 1; i <= 6; ++i) grid.SetInt16(mw::AtPosition(i), static_cast<std::int16_t>(i * 10));
        auto& path = d.Loan("path");
        path.SetLength(2);
        path.Loan(mw::AtPosition(1)).SetFloat64("x", 1.5);
        path.Loan(mw::AtPosition(2)).SetFloat64("y", -2.0);
        d.SetWString("label", u"\u00e9t\u00e9");
        return mw::ToCdrBuffer(d, mw::Encoding{mw::CdrVersion::XCDR1, true}, mw::CdrOptions{4});
    }

    // Writes on the topic until the listener has `count` samples of it (discovery takes a moment).
    void WriteUntilSeen(mw::DataWriter& writer, const std::string& topic, std::size_t count,
                        const std::vector<std::uint8_t>& sample) {
        ASSERT_TRUE(Eventually([&] { return writer.MatchedReaders() > 0; })) << topic;
        ASSERT_TRUE(Eventually([&] {
            writer.Write(sample);
            std::this_thread::sleep_for(20ms);
            return listener.UserJsonOf(topic).size() >= count;
        })) << topic;
        // Copies still on their way arrive before the caller looks again.
        std::this_thread::sleep_for(200ms);
    }

    RecordingListener listener;
    Velorin::Tessalink engine;
    std::unique_ptr<Peer> peer;
    std::shared_ptr<mw::DataWriter> trackWriter;
};

TEST_F(StaticMonitoring, ConfiguredReaderDeliversEveryMemberWithItsSampleInformation) {
    Start(EngineOperationMode::ACTIVE_STATIC_MONITORING, 51);
    ASSERT_TRUE(Eventually([&] { return trackWriter->MatchedReaders() > 0; }));
    for (std::int32_t id = 1; id <= 3; ++id) trackWriter->Write(Track(id, id * 20));
    ASSERT_TRUE(Eventually([&] { return listener.UserJsonOf("Tracks").size() >= 3; }));
    const auto samples = listener.UserJsonOf("Tracks");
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
    const nlohmann::json& info = samples[1]["SampleMetaData"];
    EXPECT_EQ(info["CommonMetaData"]["domain_id"], 51) << info.dump();
    EXPECT_THAT(LogText(), HasSubstr("Starting to monitor Topic Tracks"));
    const auto maps = listener.UserMaps();
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps[0].at("SampleData.id"), "1");
}


// The facade's prefix before the engine's own text.
template <class Call>
std::string FailureOf(Call&& call) {
    try {
        call();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "(no failure)";
}

TEST_F(StaticMonitoring, ConfiguredFilterNarrowsAndIsReplacedWhileRunning) {
    Start(EngineOperationMode::ACTIVE_STATIC_MONITORING, 52);
    auto fast = peer->Writer("FastTracks", "Act::Track");
    WriteUntilSeen(*fast, "FastTracks", 1, Track(1, 40));
    listener.Clear();
    fast->Write(Track(2, 10));
    fast->Write(Track(3, 50));
    ASSERT_TRUE(Eventually([&] { return listener.UserJsonOf("FastTracks").size() >= 1; }));
    std::this_thread::sleep_for(300ms);
    auto seen = listener.UserJsonOf("FastTracks");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["SampleData"]["id"], 3);

    engine.UpdateReaderFilter("FastTracks", "speed < 20");
    listener.Clear();
    fast->Write(Track(4, 60));
    fast->Write(Track(5, 10));
    ASSERT_TRUE(Eventually([&] { return listener.UserJsonOf("FastTracks").size() >= 1; }));
    std::this_thread::sleep_for(300ms);
    seen = listener.UserJsonOf("FastTracks");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["SampleData"]["id"], 5);

    EXPECT_THAT(FailureOf([&] { engine.UpdateReaderFilter("Tracks", "id > 1"); }),
                HasSubstr("Topic - Tracks is not filter enabled. If topic is defined in XML, make sure it has a correct "
                          "filter syntax (e.g. <filter name=\"SquareFilter\" kind=\"builtin.sql\"><expression>x>30"
                          "</expression></filter>"));
    EXPECT_THAT(FailureOf([&] { engine.UpdateReaderFilter("FastTracks", "speed <"); }),
                HasSubstr("Error modifying filter expression to topic  = FastTracks. Error - "));
    EXPECT_THAT(FailureOf([&] { engine.UpdateReaderFilter("Nowhere", "1=1"); }),
                HasSubstr("No reader found for topic Nowhere"));
}

TEST_F(StaticMonitoring, ReaderAddedFilteredAndRemovedAtRunTime) {
    Start(EngineOperationMode::ACTIVE_STATIC_MONITORING, 53);
    auto extra = peer->Writer("Extra", "Act::Track");
    engine.AddReader("Extra", "Act::Track", "Qos::Reliable", "id = 2");
    ASSERT_TRUE(Eventually([&] { return extra->MatchedReaders() > 0; }));
    for (std::int32_t id = 1; id <= 3; ++id) extra->Write(Track(id, 0));
    ASSERT_TRUE(Eventually([&] { return listener.UserJsonOf("Extra").size() >= 1; }));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(listener.UserJsonOf("Extra").size(), 1u) << nlohmann::json(listener.UserJsonOf("Extra")).dump();
    EXPECT_EQ(listener.UserJsonOf("Extra")[0]["SampleData"]["id"], 2);

    EXPECT_THAT(FailureOf([&] { engine.AddReader("Extra", "Act::Track", "", ""); }),
                HasSubstr("Reader for Topic = Extra already exists. Ignoring AddReader request"));
    // An empty filter given to a run-time reader selects everything.
    engine.UpdateReaderFilter("Extra", "");
    listener.Clear();
    extra->Write(Track(7, 0));
    ASSERT_TRUE(Eventually([&] { return listener.UserJsonOf("Extra").size() >= 1; }));

    engine.RemoveReader("Extra");
    ASSERT_TRUE(Eventually([&] { return extra->MatchedReaders() == 0; }));
    listener.Clear();
    extra->Write(Track(8, 0));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(listener.UserJsonOf("Extra").empty());
    EXPECT_THAT(FailureOf([&] { engine.RemoveReader("Extra"); }),
                HasSubstr("Error RemoveReader to topic  = Extra. Error - No reader found for topic Extra"));

    // Removed means gone: the same topic can be read again, with a default QoS and no filter.
    engine.AddReader("Extra", "Act::Track", "", "");
    ASSERT_TRUE(Eventually([&] { return extra->MatchedReaders() > 0; }));
    WriteUntilSeen(*extra, "Extra", 1, Track(9, 0));
}

TEST_F(StaticMonitoring, RefusedReaderAdditionsLeaveNothingBehind) {
    Start(EngineOperationMode::ACTIVE_STATIC_MONITORING, 54);
    EXPECT_THAT(FailureOf([&] { engine.AddReader("Odd", "Act::Nothing", "", ""); }),
                HasSubstr(" Error dissecting dynamic type = Act::Nothing. Error = "));
    EXPECT_THAT(FailureOf([&] { engine.AddReader("Odd", "Act::Track", "Qos::Missing", ""); }),
                HasSubstr("No DR QOS with profile name = Qos::Missing found in loaded xml files. Error = "));
    // The content-filtered topic of a configured reader is no topic.
    EXPECT_THAT(FailureOf([&] { engine.AddReader("Fast", "Act::Track", "", ""); }),
                HasSubstr("Error in InsertNewReaderRecord. Error = TopicDescription 'Fast' is not a Topic"));
    EXPECT_THAT(FailureOf([&] { engine.AddReader("Odd", "Act::Track", "", "speed >"); }),
                HasSubstr("Error in InsertNewReaderRecord. Error = "));
    // None of them left a record: the topic is free.
    auto odd = peer->Writer("Odd", "Act::Track");
    engine.AddReader("Odd", "Act::Track", "", "");
    WriteUntilSeen(*odd, "Odd", 1, Track(1, 0));
}

TEST_F(StaticMonitoring, WritersAreAddedOnlyWhereThereIsAPublisher) {
    Start(EngineOperationMode::ACTIVE_STATIC_MONITORING, 55);
    // A mode without a publisher refuses before changing anything.
    EXPECT_THAT(FailureOf([&] { engine.AddWriter("Out", "Act::Track", ""); }),
                HasSubstr("AddWriter needs a publisher, which operation mode ACTIVE_STATIC_MONITORING does not create"));
}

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
    const std::string log = LogText();
    const auto staticLine = log.find("Initializing Engine according to ACTIVE_STATIC_MONITORING Operation Mode");
    const auto injectionLine = log.find("Initializing Engine according to MESSAGE_INJECTION Operation Mode");
    ASSERT_NE(staticLine, std::string::npos);
    ASSERT_NE(injectionLine, std::string::npos);
    EXPECT_LT(staticLine, injectionLine);
}

TEST_F(StaticMonitoring, AfterShutdownNoParticipantIsLeftInTheDomain) {
    Start(EngineOperationMode::FULL_ACTIVE_STATIC, 57);
    ASSERT_TRUE(Eventually([&] { return trackWriter->MatchedReaders() > 0; }));
    engine.Shutdown();
    EXPECT_TRUE(Eventually([&] { return trackWriter->MatchedReaders() == 0; }));
}

}  // namespace
}  // namespace activetest

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new activetest::ActiveEnvironment);
    return RUN_ALL_TESTS();
}
