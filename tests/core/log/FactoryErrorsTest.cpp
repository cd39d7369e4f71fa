#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Velorin/TessalinkFacade.h"
#include "support/LogFiles.h"

using namespace Velorin;
using testing::StrEq;
using testing::ThrowsMessage;

// A log folder that is missing or is a file is refused with the logger's error, and the factory
// stays unconfigured: a later configuration with a good folder succeeds.
TEST(EngineFactoryErrors, BadLogFolderLeavesTheFactoryUnconfigured) {
    const auto work = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    std::ofstream(work / "plain-file") << "not a folder";

    for (const auto& folder : {work / "missing", work / "plain-file"}) {
        FactoryConfiguration configuration;
        configuration.loggerConfiguration.path = folder.string();
        EXPECT_THAT([&] { Tessalink::SetFactoryConfiguration(configuration); },
                    ThrowsMessage<std::runtime_error>(StrEq("Provided loggingDir doesn't exist: " + folder.string())));
    }
    EXPECT_TRUE(testlog::FilesStartingWith(work, "Velorin").empty());

    FactoryConfiguration good;
    EXPECT_NO_THROW(Tessalink::SetFactoryConfiguration(good));
    EXPECT_EQ(testlog::Count(testlog::AllEngineLogText({work}), "Velorin Tessalink Version"), 1u);
}
