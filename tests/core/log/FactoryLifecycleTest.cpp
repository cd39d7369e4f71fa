#include <filesystem>
#include <cctype>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Velorin/ExternalLogger.h"
#include "Velorin/TessalinkFacade.h"
#include "support/LogFiles.h"

using namespace Velorin;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// True when the text has the shape of the mask: 'd' a digit, 'x' a hexadecimal digit, 'A' an
// upper-case and 'a' a lower-case letter, '_' a blank or a digit, anything else itself.
bool HasShape(const std::string& text, const std::string& mask) {
    if (text.size() != mask.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool fits = mask[i] == 'd'   ? std::isdigit(c) != 0
                          : mask[i] == 'x' ? std::isxdigit(c) != 0
                          : mask[i] == 'A' ? std::isupper(c) != 0
                          : mask[i] == 'a' ? std::islower(c) != 0
                          : mask[i] == '_' ? (c == ' ' || std::isdigit(c) != 0)
                                           : text[i] == mask[i];
        if (!fits) {
            return false;
        }
    }
    return true;
}

struct Line {
    std::string severity;
    unsigned long lineId = 0;
    std::string message;
};

// Reads "[TimeStamp] [ThreadID] [Severity] [LineID] Message"; fails the test on any other shape.
Line ReadLine(const std::string& text) {
    const std::string time = text.substr(0, 28);
    EXPECT_TRUE(HasShape(time, "[dddd-dd-dd dd:dd:dd.dddddd]")) << text;
    const auto threadEnd = text.find("] [", 32);
    EXPECT_TRUE(text.compare(28, 4, " [0x") == 0 && threadEnd != std::string::npos) << text;
    const std::string thread = text.substr(32, threadEnd - 32);
    EXPECT_TRUE(!thread.empty() && HasShape(thread, std::string(thread.size(), 'x'))) << text;
    const auto severityEnd = text.find("] [", threadEnd + 3);
    const auto idEnd = text.find("] ", severityEnd + 3);
    Line line;
    line.severity = text.substr(threadEnd + 3, severityEnd - threadEnd - 3);
    const std::string id = text.substr(severityEnd + 3, idEnd - severityEnd - 3);
    EXPECT_TRUE(!id.empty() && HasShape(id, std::string(id.size(), 'd'))) << text;
    line.lineId = std::stoul(id);
    line.message = text.substr(idEnd + 2);
    return line;
}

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

    // The file being written lies in the folder; the working directory stays empty.
    const auto live = logs / "Velorin.TessalinkLog_0.log";
    ASSERT_TRUE(std::filesystem::exists(live));
    const auto lines = testlog::Lines(testlog::ReadFile(live));
    ASSERT_EQ(lines.size(), 2u);
    const Line first = ReadLine(lines[0]);
    const Line second = ReadLine(lines[1]);
    EXPECT_EQ(first.severity, "info");
    EXPECT_EQ(first.message, "Successfully configured Velorin-Tessalink factory");
    EXPECT_EQ(second.severity, "info");
    EXPECT_EQ(second.lineId, first.lineId + 1);
    const std::string head = "Velorin Tessalink Version 4.8.1.0 ; Built on ";
    const std::string tail = " ; Supporting until RTPS Protocol 2.1 (+ extensions)";
    ASSERT_EQ(second.message.size(), head.size() + 11 + tail.size()) << second.message;
    EXPECT_EQ(second.message.substr(0, head.size()), head);
    EXPECT_TRUE(HasShape(second.message.substr(head.size(), 11), "Aaa _d dddd")) << second.message;
    EXPECT_EQ(second.message.substr(head.size() + 11), tail);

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

    // Configuring again writes the banner again; the new file continues the numbering. Each record
    // is written once.
    Tessalink::SetFactoryConfiguration(configuration);
    ExternalLogger::Log(info, "after reconfiguration");
    EXPECT_EQ(testlog::EngineLogFiles(logs),
              (std::set<std::string>{"Velorin.TessalinkLog_0.log", "Velorin.TessalinkLog_1.log"}));
    EXPECT_TRUE(testlog::FilesStartingWith(work, "").empty());
    text = testlog::AllEngineLogText({logs});
    EXPECT_EQ(testlog::Count(text, "Velorin Tessalink Version 4.8.1.0"), 2u);
    EXPECT_EQ(testlog::Count(text, "] after reconfiguration\n"), 1u);
    EXPECT_EQ(testlog::Count(text, "] after finalize\n"), 1u);
}
