// A host program with an engine object in static storage exits cleanly at every verbosity, whether the
// engine was initialised or not, and the records its destruction writes reach the log file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/support/LogFiles.h"
#include "support/PeerProcess.h"

namespace {

struct Exit {
    const char* verbosity;
    bool initialised;
};

void PrintTo(const Exit& exit, std::ostream* out) {
    *out << exit.verbosity << (exit.initialised ? " initialised" : " never initialised");
}

class StaticEngine : public testing::TestWithParam<Exit> {};

TEST_P(StaticEngine, HostExitsCleanly) {
    const Exit& exit = GetParam();
    const std::filesystem::path folder = testlog::MakeTempFolder();
    // The file being written lies in the working directory until it is rotated into the folder.
    std::filesystem::current_path(folder);
    std::vector<std::string> args = {"timeout", "60", VT_STATIC_ENGINE_HOST, exit.verbosity, folder.string()};
    if (exit.initialised) args.push_back(std::string(VT_SOURCE_DIR) + "/tests/core/facade/data/dds");
    testsupport::PeerProcess host(args);
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.Wait(), 0) << host.Output();
    const std::string log = testlog::AllEngineLogText({folder});
    if (exit.initialised) {
        EXPECT_NE(log.find("Tessalink successfully shut down"), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find("Successfully configured Velorin-Tessalink factory"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Facade, StaticEngine,
                         testing::Values(Exit{"trace", false}, Exit{"debug", false}, Exit{"info", false},
                                         Exit{"trace", true}, Exit{"debug", true}, Exit{"info", true}),
                         [](const testing::TestParamInfo<Exit>& param) {
                             return std::string(param.param.verbosity) +
                                    (param.param.initialised ? "Initialised" : "NeverInitialised");
                         });

}  // namespace
