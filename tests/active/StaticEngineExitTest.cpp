// A host program whose engine object has static storage exits cleanly in every active mode: the engine,
// destroyed at process exit, still closes its DDS participant, and its last records reach the log.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/support/LogFiles.h"
#include "support/PeerProcess.h"

namespace {

class StaticActiveEngine : public testing::TestWithParam<const char*> {};

TEST_P(StaticActiveEngine, HostExitsCleanly) {
    const std::filesystem::path folder = testlog::MakeTempFolder();
    // The file being written lies in the working directory until it is rotated into the folder.
    std::filesystem::current_path(folder);
    testsupport::PeerProcess host({"timeout", "60", VT_STATIC_ENGINE_HOST, "info", folder.string(),
                                   std::string(VT_TEST_DATA_DIR) + "/monitor", GetParam(), "Participants::Monitor"});
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.Wait(), 0) << host.Output();
    const std::string log = testlog::AllEngineLogText({folder});
    EXPECT_NE(log.find("Successfully initialized Velorin-Tessalink in " + std::string(GetParam())), std::string::npos)
        << log;
    EXPECT_NE(log.find("Tessalink successfully shut down"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Active, StaticActiveEngine,
                         testing::Values("ACTIVE_STATIC_MONITORING", "ACTIVE_DYNAMIC_MONITORING", "MESSAGE_INJECTION",
                                         "FULL_ACTIVE_STATIC"),
                         [](const testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
