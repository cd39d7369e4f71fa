// ACTIVE_STATIC_MONITORING of a Cyclone DDS publisher built from IDL: a keyed type with a union, an
// optional member, a sequence of structures holding sequences, a 2-D array and an enumeration. The JSON
// text and the field map delivered are compared with checked-in files.
//
// Masked in the comparison, because they differ from run to run: every sample information field whose
// name holds "timestamp", "guid" or "Guid", and the publication handle (the writer's GUID). Everything
// else, sequence numbers and the key's instance handle included, is compared as delivered.
// VT_UPDATE_EXPECTED=1 in the environment writes the files from the run instead of comparing.

#include <algorithm>
#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "ActiveTestSupport.h"
#include "support/PeerProcess.h"

namespace activetest {
namespace {

using testsupport::PeerProcess;

const std::string kFolder = kDataDir + "/cyclone";
constexpr int kMissions = 6;

std::string MaskedMap(const std::map<std::string, std::string>& fields) {
    std::string text;
    for (const auto& [key, value] : fields) {
        const std::string leaf = key.substr(key.rfind('.') + 1);
        text += key + "=" + (Varies(leaf) ? "<varies>" : value) + "\n";
    }
    return text + "\n";
}

void CompareWithFile(const std::string& actual, const std::string& file) {
    if (std::getenv("VT_UPDATE_EXPECTED") != nullptr) {
        std::ofstream(file) << actual;
        return;
    }
    EXPECT_EQ(actual, testlog::ReadFile(file)) << "differs from " << file;
}

TEST(CycloneMonitoring, PublisherBuiltFromIdlIsDeliveredAsTheExpectedJsonAndFieldMap) {
    RecordingListener listener;
    Velorin::Tessalink engine;
    auto configuration = ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, 62, kFolder);
    engine.Init(configuration);
    engine.BindListener(&listener, kAllData);
    engine.Run();

    PeerProcess publisher({"timeout", "40", VT_MISSION_PUB, "62", std::to_string(kMissions)});
    ASSERT_TRUE(publisher.Started());
    // Each mission, then each instance disposed as the writer leaves (its QoS disposes what it unregisters).
    ASSERT_TRUE(Eventually([&] { return listener.UserCount() >= 2 * kMissions; }, 30s)) << publisher.Output() << LogText();
    EXPECT_EQ(publisher.Wait(), 0) << publisher.Output();
    std::this_thread::sleep_for(300ms);

    // The missions in the order written, then the instances the writer's leaving disposed, which come in no
    // particular order: by id.
    struct Delivered {
        bool alive;
        std::int32_t id;
        std::string json;
        std::string map;
    };
    std::vector<Delivered> delivered;
    const auto texts = listener.UserJsonTexts();
    const auto maps = listener.UserMaps();
    ASSERT_EQ(texts.size(), maps.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Parsed in document order, so the members' order is compared too.
        auto sample = nlohmann::ordered_json::parse(texts[i]);
        const bool alive = sample["SampleMetaData"]["DDSSampleInfo"]["valid_data"] == 1;
        const auto id = sample["SampleData"]["id"].get<std::int32_t>();
        MaskJson(sample);
        auto fields = maps[i];
        if (!alive) {
            // Counted in the order the disposals came.
            sample["SampleMetaData"]["DDSSampleInfo"]["reception_sequence_number"] = "<varies>";
            fields["SampleMetaData.DDSSampleInfo.reception_sequence_number"] = "<varies>";
        }
        delivered.push_back({alive, id, sample.dump() + "\n", MaskedMap(fields)});
    }
    std::stable_sort(delivered.begin(), delivered.end(), [](const Delivered& a, const Delivered& b) {
        return a.alive != b.alive ? a.alive : !a.alive && a.id < b.id;
    });
    std::string jsonLines;
    std::string mapText;
    for (const auto& d : delivered) {
        jsonLines += d.json;
        mapText += d.map;
    }
    CompareWithFile(jsonLines, kDataDir + "/expected/cyclone-missions.jsonl");
    CompareWithFile(mapText, kDataDir + "/expected/cyclone-missions-map.txt");
}

// The missions of the samples delivered since `from`, of one topic.
std::set<std::int32_t> MissionIds(const RecordingListener& listener, const std::string& topic) {
    std::set<std::int32_t> ids;
    for (const auto& sample : listener.UserJsonOf(topic)) ids.insert(sample["SampleData"]["id"].get<std::int32_t>());
    return ids;
}

TEST(CycloneMonitoring, FullActiveStaticChangesReadersAndWritersWhileAPublisherKeepsSending) {
    RecordingListener listener;
    Velorin::Tessalink engine;
    auto configuration = ConfigurationFor(EngineOperationMode::FULL_ACTIVE_STATIC, 63, kFolder);
    configuration.threadPoolSize = 2;
    engine.Init(configuration);
    engine.BindListener(&listener, kAllData);
    engine.Run();
    // Ids 1..1000 over and over, 500 a second.
    PeerProcess publisher({"timeout", "60", VT_MISSION_PUB, "63", "0", "500"});
    ASSERT_TRUE(publisher.Started());
    ASSERT_TRUE(Eventually([&] { return listener.UserCount() >= 50; }, 30s)) << publisher.Output();

    // The configured reader goes; a run-time reader with a filter takes its place.
    engine.RemoveReader("Missions");
    engine.AddReader("Missions", "Mon::Mission", "Qos::Reliable", "priority > 6993");
    listener.Clear();
    ASSERT_TRUE(Eventually([&] { return MissionIds(listener, "Missions").size() >= 1; }, 15s));
    for (const auto id : MissionIds(listener, "Missions")) EXPECT_GT(id, 999);

    engine.UpdateReaderFilter("Missions", "id < 3");
    std::this_thread::sleep_for(200ms);
    listener.Clear();
    ASSERT_TRUE(Eventually([&] { return MissionIds(listener, "Missions").size() >= 2; }, 15s));
    EXPECT_EQ(MissionIds(listener, "Missions"), (std::set<std::int32_t>{1, 2}));

    // A writer and a reader added at run time: what the engine injects, it reads.
    engine.AddWriter("Echo", "Mon::Mission", "");
    engine.AddReader("Echo", "Mon::Mission", "Qos::Reliable", "");
    const std::string mission = R"js({"SampleData":{"id":77,"mode":"ACTIVE(5)","legs":[{"name":"a"}]}})js";
    const auto echoed = [&] {
        engine.InjectMessage("Echo_DW", mission, true, true, false);
        std::this_thread::sleep_for(50ms);
        return !listener.UserJsonOf("Echo").empty();
    };
    ASSERT_TRUE(Eventually(echoed, 15s));
    const auto echo = listener.UserJsonOf("Echo").front()["SampleData"];
    EXPECT_EQ(echo["id"], 77);
    EXPECT_EQ(echo["mode"], 5);
    EXPECT_EQ(echo["legs"][0]["name"], "a");

    engine.RemoveReader("Missions");
    std::this_thread::sleep_for(200ms);
    listener.Clear();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(listener.UserJsonOf("Missions").empty());
}

// Cyclone DDS writes extensible types and optional members as XCDR2 only; the engine's readers take it
// and deliver what the writer set, leaving unset optional members out.
TEST(CycloneMonitoring, Xcdr2SamplesOfAppendableAndMutableTypesAreDeliveredAsWritten) {
    RecordingListener listener;
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, 64, kFolder));
    engine.BindListener(&listener, kAllData);
    engine.Run();
    engine.AddReader("Readings", "Ext::Reading", "Qos::Reliable", "");
    engine.AddReader("Settings", "Ext::Setting", "Qos::Reliable", "");
    constexpr int kCount = 6;
    PeerProcess publisher({"timeout", "40", VT_EXTENSIBLE_PUB, "64", std::to_string(kCount)});
    ASSERT_TRUE(publisher.Started());
    EXPECT_EQ(publisher.Wait(), 0) << publisher.Output();
    ASSERT_TRUE(Eventually([&] {
        return listener.UserJsonOf("Readings").size() >= kCount && listener.UserJsonOf("Settings").size() >= kCount;
    }, 10s)) << publisher.Output() << LogText();
    engine.Shutdown();

    const auto readings = listener.UserJsonOf("Readings");
    const auto settings = listener.UserJsonOf("Settings");
    for (int id = 1; id <= kCount; ++id) {
        SCOPED_TRACE(id);
        nlohmann::json values = nlohmann::json::array();
        for (int i = 0; i < id % 5; ++i) values.push_back(id * 10 + i);
        nlohmann::json reading = {{"id", id}, {"label", "r-" + std::to_string(id)}, {"values", values}};
        nlohmann::json setting = {{"id", id}, {"gain", id * 0.25}};
        if (id % 2 == 0) {
            reading["extra"] = id * 100;
            setting["name"] = "s-" + std::to_string(id);
        }
        EXPECT_EQ(readings[id - 1]["SampleData"], reading);
        EXPECT_EQ(settings[id - 1]["SampleData"], setting);
    }
    EXPECT_EQ(LogText().find("DynamicDataDissector Error"), std::string::npos) << LogText();
}

}  // namespace
}  // namespace activetest
