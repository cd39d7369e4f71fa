#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Velorin/ExternalLogger.h"
#include "Velorin/TessalinkFacade.h"
#include "support/LogFiles.h"

using namespace Velorin;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

const std::regex kLine(
    R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] \[0x[0-9a-f]+\] \[(trace|debug|info|warning|error|fatal)\] \[(\d+)\] (.*))");
const std::regex kBanner(
    R"(Velorin Tessalink Version 4\.8\.1\.0 ; Built on [A-Z][a-z]{2} [ 1-3]\d \d{4} ; Supporting until RTPS Protocol 2\.1 \(\+ extensions\))");

}  // namespace

// One process: configure, refuse a second configuration, finalise, configure again.
TEST(EngineFactoryLifecycle, BannerLineFormatRefusalAndReconfiguration) {
    const auto work = testlog::MakeTempFolder();
    const auto logs = testlog::MakeTempFolder();
    std::filesystem::current_path(work);

    EXPECT_EQ(Tessalink::Version(), "4.8.1.0");
    EXPECT_NO_THROW(Tessalink::FinalizeFactory());  // unconfigured: nothing to do

    FactoryConfiguration configuration;
    configuration.loggerConfiguration.path = logs.string();
    Tessalink::SetFactoryConfiguration(configuration);

    // The file being written lies in the working directory until it is rotated into the folder.
    const auto live = work / "Velorin.TessalinkLog_0.log";
    ASSERT_TRUE(std::filesystem::exists(live));
    const auto lines = testlog::Lines(testlog::ReadFile(live));
    ASSERT_EQ(lines.size(), 2u);
    std::smatch first;
    std::smatch second;
    ASSERT_TRUE(std::regex_match(lines[0], first, kLine)) << lines[0];
    ASSERT_TRUE(std::regex_match(lines[1], second, kLine)) << lines[1];
    EXPECT_EQ(first[1], "info");
    EXPECT_EQ(first[3], "Successfully configured Velorin-Tessalink factory");
    EXPECT_EQ(std::stoul(second[2]), std::stoul(first[2]) + 1);
    EXPECT_TRUE(std::regex_match(second[3].str(), kBanner)) << second[3];

    // A second configuration fails with the factory's own error and leaves the first in force.
    FactoryConfiguration other;
    other.loggerConfiguration.verbosity = trace;
    EXPECT_THAT([&] { Tessalink::SetFactoryConfiguration(other); },
                ThrowsMessage<std::runtime_error>(StrEq("EngineFactory is already configured")));
    ExternalLogger::Log(debug, "filtered at info");
    ExternalLogger::Log(info, "external record");
    std::string text = testlog::ReadFile(live);
    EXPECT_EQ(testlog::Count(text, "] [error] ["), 1u);
    EXPECT_EQ(testlog::Count(text, "] error in Velorin::Tessalink::SetFactoryConfiguration : EngineFactory is already "
                                   "configured\n"),
              1u);
    EXPECT_EQ(testlog::Count(text, "filtered at info"), 0u);
    EXPECT_EQ(testlog::Count(text, "] [info] ["), 3u);

    // Finalising keeps the file open: later records still reach it.
    Tessalink::FinalizeFactory();
    ExternalLogger::Log(warning, "after finalize");
    EXPECT_EQ(testlog::Count(testlog::ReadFile(live), "] after finalize\n"), 1u);

    // Configuring again writes the banner again; the earlier file moves into the folder and the
    // new one continues its numbering. Each record is written once.
    Tessalink::SetFactoryConfiguration(configuration);
    ExternalLogger::Log(info, "after reconfiguration");
    EXPECT_EQ(testlog::FilesMatching(logs, R"(Velorin\.TessalinkLog_\d+\.log)"),
              std::set<std::string>{"Velorin.TessalinkLog_0.log"});
    EXPECT_EQ(testlog::FilesMatching(work, R"(Velorin\.TessalinkLog_\d+\.log)"),
              std::set<std::string>{"Velorin.TessalinkLog_1.log"});
    text = testlog::AllEngineLogText({logs, work});
    EXPECT_EQ(testlog::Count(text, "Velorin Tessalink Version 4.8.1.0"), 2u);
    EXPECT_EQ(testlog::Count(text, "] after reconfiguration\n"), 1u);
    EXPECT_EQ(testlog::Count(text, "] after finalize\n"), 1u);
}
