#include <filesystem>

#include <fastdds/dds/log/Log.hpp>
#include <gtest/gtest.h>

#include "Velorin/TessalinkFacade.h"
#include "support/LogFiles.h"

using namespace Velorin;

// At verbosity trace the set-up's debug records appear and the middleware writes its own log
// files into the log folder, not to the console.
TEST(EngineFactoryTrace, MiddlewareLogFilesBesideTheEngineLog) {
    const auto work = testlog::MakeTempFolder();
    const auto logs = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    FactoryConfiguration configuration;
    configuration.loggerConfiguration.verbosity = trace;
    configuration.loggerConfiguration.path = logs.string();
    Tessalink::SetFactoryConfiguration(configuration);

    const std::string text = testlog::AllEngineLogText({logs});
    EXPECT_EQ(testlog::Count(text, "] [debug] [1] Logger::InitConnextLogger\n"), 1u);
    EXPECT_EQ(testlog::Count(text, "] [debug] [2] Logger initialized with verbosity level TRACE\n"), 1u);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EPROSIMA_LOG_ERROR(VT_TEST, "middleware record from the test");
    eprosima::fastdds::dds::Log::Flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const auto files = testlog::FilesStartingWith(logs, "DDSInternalLog");
    ASSERT_EQ(files, std::set<std::string>{"DDSInternalLog_0.log"});
    EXPECT_EQ(testlog::Count(testlog::ReadFile(logs / *files.begin()), "middleware record from the test"), 1u);
    EXPECT_EQ(testlog::Count(text, "middleware record"), 0u);
    EXPECT_TRUE(testlog::FilesStartingWith(work, "").empty());
}
