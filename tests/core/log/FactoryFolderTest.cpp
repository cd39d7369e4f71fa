#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include <fastdds/dds/log/Log.hpp>
#include <gtest/gtest.h>

#include "Velorin/ExternalLogger.h"
#include "Velorin/TessalinkFacade.h"
#include "support/LogFiles.h"

using namespace Velorin;

namespace {

void ConfigureAtTrace(const std::string& path, std::uint32_t maxFileSize) {
    FactoryConfiguration configuration;
    configuration.loggerConfiguration.verbosity = trace;
    configuration.loggerConfiguration.path = path;
    configuration.loggerConfiguration.maxFileSize = maxFileSize;
    configuration.loggerConfiguration.maxFiles = 100;
    Tessalink::SetFactoryConfiguration(configuration);
}

// Enough records of both logs to rotate each several times at a few hundred bytes per file.
void WriteRecordsToBothLogs(int count) {
    for (int i = 0; i < count; ++i) {
        ExternalLogger::Log(info, "engine record " + std::to_string(i) + std::string(60, '.'));
        EPROSIMA_LOG_ERROR(VT_TEST, "middleware record " << i << std::string(60, '.'));
    }
    eprosima::fastdds::dds::Log::Flush();
}

// Names "<stem>_0<suffix>" to "<stem>_<count - 1><suffix>".
std::set<std::string> Numbered(const std::string& stem, std::size_t count, const std::string& suffix = ".log") {
    std::set<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        names.insert(stem + "_" + std::to_string(i) + suffix);
    }
    return names;
}

void ExpectEveryRecordOnce(const std::filesystem::path& logs, int count) {
    const std::string engine = testlog::AllEngineLogText({logs});
    std::string middleware;
    for (const auto& name : testlog::FilesStartingWith(logs, "DDSInternalLog")) {
        middleware += testlog::ReadFile(logs / name);
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(testlog::Count(engine, "] engine record " + std::to_string(i) + "."), 1u) << i;
        EXPECT_EQ(testlog::Count(middleware, "middleware record " + std::to_string(i) + "."), 1u) << i;
    }
}

}  // namespace

// /sys cannot be written even by root. Both logs lie in the configured folder from their first record,
// and their files rotate there, numbered from 0 without gaps.
TEST(EngineFactoryFolder, LogsLieInTheFolderWhenTheWorkingDirectoryCannotBeWritten) {
    const auto logs = testlog::MakeTempFolder();
    std::filesystem::current_path("/sys");
    ConfigureAtTrace(logs.string(), 400);

    const std::string first = testlog::ReadFile(logs / "Velorin.TessalinkLog_0.log");
    EXPECT_EQ(testlog::Count(first, "] [debug] [1] Logger::InitConnextLogger\n"), 1u) << first;
    EXPECT_EQ(testlog::Count(testlog::AllEngineLogText({logs}), "Velorin Tessalink Version"), 1u);

    WriteRecordsToBothLogs(20);
    const auto engineFiles = testlog::EngineLogFiles(logs);
    ASSERT_GT(engineFiles.size(), 4u);
    EXPECT_EQ(engineFiles, Numbered("Velorin.TessalinkLog", engineFiles.size()));
    const auto middlewareFiles = testlog::FilesStartingWith(logs, "DDSInternalLog");
    ASSERT_GT(middlewareFiles.size(), 4u);
    EXPECT_EQ(middlewareFiles, Numbered("DDSInternalLog", middlewareFiles.size()));
    ExpectEveryRecordOnce(logs, 20);
}

// A relative folder names the folder below the working directory of the configuration; a later change of
// the working directory moves neither log.
TEST(EngineFactoryFolder, RelativeFolderIsTheOneBelowTheWorkingDirectoryAtConfiguration) {
    const auto base = testlog::MakeTempFolder();
    const auto elsewhere = testlog::MakeTempFolder();
    std::filesystem::create_directory(base / "logs");
    std::filesystem::current_path(base);
    ConfigureAtTrace("logs", 300);
    std::filesystem::current_path(elsewhere);

    WriteRecordsToBothLogs(20);
    EXPECT_TRUE(testlog::FilesStartingWith(elsewhere, "").empty());
    EXPECT_EQ(testlog::FilesStartingWith(base, ""), std::set<std::string>{"logs"});
    EXPECT_GT(testlog::EngineLogFiles(base / "logs").size(), 4u);
    EXPECT_GT(testlog::FilesStartingWith(base / "logs", "DDSInternalLog").size(), 4u);
    ExpectEveryRecordOnce(base / "logs", 20);
}
