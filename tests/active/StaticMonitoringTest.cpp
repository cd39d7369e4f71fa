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

}  // namespace
}  // namespace activetest

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new activetest::ActiveEnvironment);
    return RUN_ALL_TESTS();
}
