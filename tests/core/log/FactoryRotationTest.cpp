/*
 * Checks through real files how the engine log set up by Tessalink::SetFactoryConfiguration
 * rotates. Numbering must continue after files already in the folder, and those files must stay
 * untouched. Every record must land in exactly one file, and the folder must keep a bounded number
 * of files. Records go through ExternalLogger::Log, and small maxFileSize values force many
 * rotations.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Velorin/ExternalLogger.h"
#include "Velorin/TessalinkFacade.h"
#include "support/LogFiles.h"

using namespace Velorin;

namespace {

void Write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Each record carries its index and 60 dots, so a handful of records exceeds the 300- or 400-byte
// limits. The dot after the index keeps the search for "record 1." from also matching "record
// 10.".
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
    // 0 to 3 rotated by earlier runs; 4 left unrotated by a run that crashed.
    for (int i = 0; i < 5; ++i) {
        Write(logs / ("Velorin.TessalinkLog_" + std::to_string(i) + ".log"), "earlier run " + std::to_string(i) + "\n");
    }

    FactoryConfiguration configuration;
    configuration.loggerConfiguration.path = logs.string();
    configuration.loggerConfiguration.maxFileSize = 400;
    configuration.loggerConfiguration.maxFiles = 100;
    Tessalink::SetFactoryConfiguration(configuration);
    EXPECT_EQ(testlog::Count(testlog::ReadFile(logs / "Velorin.TessalinkLog_5.log"), "] Successfully configured"), 1u);

    WriteRecords(20);
    const auto files = testlog::EngineLogFiles(logs);
    // Twenty records of well over 80 bytes each at 400 bytes a file are expected to need at least
    // three new files after the five earlier ones.
    ASSERT_GT(files.size(), 7u);
    // 0..4 from the earlier runs, then 5, 6, ... without gaps.
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files.count("Velorin.TessalinkLog_" + std::to_string(i) + ".log"), 1u) << i;
    }
    for (int i = 0; i < 5; ++i) {
        const auto name = "Velorin.TessalinkLog_" + std::to_string(i) + ".log";
        EXPECT_EQ(testlog::ReadFile(logs / name), "earlier run " + std::to_string(i) + "\n");
    }
    EXPECT_TRUE(testlog::FilesStartingWith(work, "").empty());
    const std::string text = testlog::AllEngineLogText({logs});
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
    // Finding the last record once shows writing goes on while older files are dropped.
    EXPECT_EQ(testlog::Count(testlog::AllEngineLogText({work}), "] rotation filler record 29."), 1u);
}
