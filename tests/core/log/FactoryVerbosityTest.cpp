#include <filesystem>

#include <gtest/gtest.h>

#include "Velorin/ExternalLogger.h"
#include "Velorin/TessalinkFacade.h"
#include "core/log/EngineLog.h"
#include "support/LogFiles.h"

using namespace Velorin;

// Verbosity warning, empty path: the log goes into the working directory and keeps only records
// of severity warning and above; the banner is an info record and is dropped too.
TEST(EngineFactoryVerbosity, WarningDropsInfoAndDebugRecords) {
    const auto work = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    FactoryConfiguration configuration;
    configuration.loggerConfiguration.verbosity = warning;
    Tessalink::SetFactoryConfiguration(configuration);

    EXPECT_FALSE(EngineLog::IsEnabled(info));
    EXPECT_TRUE(EngineLog::IsEnabled(warning));
    // A filtered record does not even build its message.
    int built = 0;
    const auto message = [&built] {
        ++built;
        return std::string("built message");
    };
    VT_LOG(debug, message());
    EXPECT_EQ(built, 0);
    VT_LOG(error, message());
    EXPECT_EQ(built, 1);

    const LogSeverityLevel levels[] = {trace, debug, info, warning, error, fatal};
    for (const auto level : levels) {
        ExternalLogger::Log(level, "record at level " + std::to_string(static_cast<int>(level)));
    }
    const std::string text = testlog::AllEngineLogText({work});
    for (const auto level : levels) {
        const auto expected = level >= warning ? 1u : 0u;
        EXPECT_EQ(testlog::Count(text, "] record at level " + std::to_string(static_cast<int>(level)) + "\n"), expected)
            << level;
    }
    EXPECT_EQ(testlog::Count(text, "Velorin Tessalink Version"), 0u);
    EXPECT_EQ(testlog::Count(text, "Successfully configured"), 0u);
    EXPECT_EQ(testlog::Lines(text).size(), 4u);
    // Nothing of the middleware's log below trace.
    EXPECT_TRUE(testlog::FilesStartingWith(work, "DDSInternalLog").empty());
}
