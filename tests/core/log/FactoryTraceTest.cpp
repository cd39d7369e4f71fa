#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "Velorin/TessalinkFacade.h"
#include "middleware/provider/XmlTree.h"
#include "middleware/transport/Participant.h"
#include "middleware/transport/TransportError.h"
#include "support/LogFiles.h"

using namespace Velorin;

namespace {

// Makes and closes a participant, as an engine does, then has one refused: an interface no host of
// the test has makes Cyclone log an error and refuse the domain. Domain ids of their own, so that each
// makes its domain.
void MakeAndRefuseParticipants() {
    auto participant = mw::Participant::Create(41, {});
    participant->Close();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(
        "<participant_qos><property><value><element><name>dds.transport.UDPv4.builtin.parent.allow_interfaces</name>"
        "<value>10.254.254.254</value></element></value></property></participant_qos>"));
    EXPECT_THROW(mw::Participant::Create(42, mw::XmlTree::From(doc.document_element())), mw::TransportError);
}

void Configure(LogSeverityLevel verbosity, const std::filesystem::path& logs) {
    FactoryConfiguration configuration;
    configuration.loggerConfiguration.verbosity = verbosity;
    configuration.loggerConfiguration.path = logs.string();
    Tessalink::SetFactoryConfiguration(configuration);
}

}  // namespace

// At verbosity trace the set-up's debug records appear and the domains made afterwards trace what they
// do into the middleware's own log files in the log folder, not to the console nor the engine log.
TEST(EngineFactoryTrace, MiddlewareLogFilesBesideTheEngineLog) {
    const auto work = testlog::MakeTempFolder();
    const auto logs = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    Configure(trace, logs);

    const std::string text = testlog::AllEngineLogText({logs});
    EXPECT_EQ(testlog::Count(text, "] [debug] [1] Logger::InitConnextLogger\n"), 1u);
    EXPECT_EQ(testlog::Count(text, "] [debug] [2] Logger initialized with verbosity level TRACE\n"), 1u);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    MakeAndRefuseParticipants();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const auto files = testlog::FilesStartingWith(logs, "DDSInternalLog");
    ASSERT_EQ(files, std::set<std::string>{"DDSInternalLog_0.log"});
    const std::string middleware = testlog::ReadFile(logs / *files.begin());
    // The domain's configuration and its participant's creation.
    EXPECT_NE(middleware.find("config: Domain[@Id]: 41"), std::string::npos) << middleware;
    EXPECT_NE(middleware.find("ddsi_new_participant("), std::string::npos) << middleware;
    // Why the second domain was refused.
    EXPECT_NE(middleware.find("10.254.254.254: does not match an available interface"), std::string::npos) << middleware;
    const std::string engine = testlog::AllEngineLogText({logs});
    EXPECT_EQ(testlog::Count(engine, "config: "), 0u);
    EXPECT_EQ(testlog::Count(engine, "10.254.254.254"), 0u);
    EXPECT_TRUE(testlog::FilesStartingWith(work, "").empty());
}

// Below trace the middleware writes nothing: no file, and not even its errors reach the console.
TEST(EngineFactoryTrace, BelowTraceTheMiddlewareWritesNothing) {
    const auto work = testlog::MakeTempFolder();
    const auto logs = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    Configure(debug, logs);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    MakeAndRefuseParticipants();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_TRUE(testlog::FilesStartingWith(logs, "DDSInternalLog").empty());
    EXPECT_EQ(testlog::Count(testlog::AllEngineLogText({logs}), "10.254.254.254"), 0u);
    EXPECT_TRUE(testlog::FilesStartingWith(work, "").empty());
}
