#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Velorin/ExternalLogger.h"
#include "Velorin/TessalinkFacade.h"
#include "support/LogFiles.h"

using namespace Velorin;

namespace {

void Write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

void WriteRecords(int count) {
    for (int i = 0; i < count; ++i) {
        ExternalLogger::Log(info, "rotation filler record " + std::to_string(i) + std::string(60, '.'));
    }
}

}  // namespace

TEST(EngineFactoryRotation, NumberingContinuesAfterExistingFilesAndNothingIsTruncated) {
    const auto work = testlog::MakeTempFolder();
    const auto logs = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    for (int i = 0; i < 4; ++i) {
        Write(logs / ("Velorin.TessalinkLog_" + std::to_string(i) + ".log"), "earlier run " + std::to_string(i) + "\n");
    }
    // Left unrotated by a run that crashed: the next run reaches the same number and appends.
    Write(work / "Velorin.TessalinkLog_4.log", "left by a crashed run\n");

    FactoryConfiguration configuration;
    configuration.loggerConfiguration.path = logs.string();
    configuration.loggerConfiguration.maxFileSize = 400;
    configuration.loggerConfiguration.maxFiles = 100;
    Tessalink::SetFactoryConfiguration(configuration);
    EXPECT_EQ(testlog::ReadFile(work / "Velorin.TessalinkLog_4.log").rfind("left by a crashed run\n", 0), 0u);

    WriteRecords(20);
    const auto rotated = testlog::EngineLogFiles(logs);
    const auto current = testlog::EngineLogFiles(work);
    ASSERT_EQ(current.size(), 1u);
    ASSERT_GT(rotated.size(), 6u);
    // 0..3 from the earlier runs, then 4, 5, ... without gaps; the newest is still being written.
    std::size_t expected = 0;
    for (const auto& name : rotated) {
        (void)name;
        EXPECT_EQ(rotated.count("Velorin.TessalinkLog_" + std::to_string(expected) + ".log"), 1u) << expected;
        ++expected;
    }
    EXPECT_EQ(*current.begin(), "Velorin.TessalinkLog_" + std::to_string(expected) + ".log");
    for (int i = 0; i < 4; ++i) {
        const auto name = "Velorin.TessalinkLog_" + std::to_string(i) + ".log";
        EXPECT_EQ(testlog::ReadFile(logs / name), "earlier run " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(testlog::ReadFile(logs / "Velorin.TessalinkLog_4.log").rfind("left by a crashed run\n", 0), 0u);
    const std::string text = testlog::AllEngineLogText({logs, work});
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(testlog::Count(text, "] rotation filler record " + std::to_string(i) + "."), 1u) << i;
    }
}

TEST(EngineFactoryRotation, KeepsAtMostMaxFilesInTheFolder) {
    const auto work = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    FactoryConfiguration configuration;
    configuration.loggerConfiguration.maxFileSize = 300;
    configuration.loggerConfiguration.maxFiles = 3;
    Tessalink::SetFactoryConfiguration(configuration);
    WriteRecords(30);
    EXPECT_LE(testlog::EngineLogFiles(work).size(), 4u);  // three kept plus the one being written
    EXPECT_EQ(testlog::Count(testlog::AllEngineLogText({work}), "] rotation filler record 29."), 1u);
}
