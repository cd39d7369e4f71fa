// ACTIVE_STATIC_MONITORING of a Cyclone DDS publisher built from IDL: a keyed type with a union, an
// optional member, a sequence of structures holding sequences, a 2-D array and an enumeration. The JSON
// text and the field map delivered are compared with checked-in files.
//
// Masked in the comparison, because they differ from run to run: every sample information field whose
// name holds "timestamp", "guid" or "Guid", and the publication handle (the writer's GUID). Everything
// else, sequence numbers and the key's instance handle included, is compared as delivered.
// VT_UPDATE_EXPECTED=1 in the environment writes the files from the run instead of comparing.

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>

#include "ActiveTestSupport.h"
#include "support/PeerProcess.h"

namespace activetest {
namespace {

using testsupport::PeerProcess;

const std::string kFolder = kDataDir + "/cyclone";
constexpr int kMissions = 6;

bool Varies(const std::string& name) {
    return name.find("timestamp") != std::string::npos || name.find("guid") != std::string::npos ||
           name.find("Guid") != std::string::npos || name == "publication_handle";
}

void MaskJson(nlohmann::ordered_json& value) {
    if (!value.is_object()) return;
    for (auto& [key, member] : value.items()) {
        if (Varies(key) && !member.is_object()) member = "<varies>";
        else MaskJson(member);
    }
}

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
    ASSERT_TRUE(Eventually([&] { return listener.UserCount() >= kMissions; }, 30s)) << publisher.Output() << LogText();
    std::this_thread::sleep_for(300ms);

    std::string jsonLines;
    // Parsed in document order, so the members' order is compared too.
    for (const std::string& text : listener.UserJsonTexts()) {
        auto sample = nlohmann::ordered_json::parse(text);
        MaskJson(sample);
        jsonLines += sample.dump() + "\n";
    }
    std::string mapText;
    for (const auto& fields : listener.UserMaps()) mapText += MaskedMap(fields);
    CompareWithFile(jsonLines, kDataDir + "/expected/cyclone-missions.jsonl");
    CompareWithFile(mapText, kDataDir + "/expected/cyclone-missions-map.txt");
}

}  // namespace
}  // namespace activetest

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new activetest::ActiveEnvironment);
    return RUN_ALL_TESTS();
}
