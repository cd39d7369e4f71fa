#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Velorin/TessalinkFacade.h"
#include "support/LogFiles.h"
#include "support/PrivateMount.h"

using namespace Velorin;
using testing::StrEq;
using testing::ThrowsMessage;

// The factory's refusals carry exactly the texts callers match: a log folder that is missing, is a file or
// lies under a file is refused with "Provided loggingDir doesn't exist: " and the folder as it was given
// (a relative one stays relative), and the factory stays unconfigured: a later configuration with a good
// folder succeeds, and a configuration after it is refused as "EngineFactory is already configured".
// With no log file yet, a refusal is written to stderr as an error, never among a host's output on stdout.
TEST(EngineFactoryErrors, RefusalsCarryExactlyTheirTexts) {
    const auto work = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    std::ofstream(work / "plain-file") << "not a folder";

    struct Case {
        std::string folder;
        std::string text;
    };
    const std::string missing = "Provided loggingDir doesn't exist: ";
    const std::vector<Case> cases{
        {(work / "missing").string(), missing + (work / "missing").string()},
        {(work / "plain-file").string(), missing + (work / "plain-file").string()},
        {(work / "plain-file" / "logs").string(), missing + (work / "plain-file" / "logs").string()},
        {"no-such-logs", missing + "no-such-logs"},
        {"./plain-file/", missing + "./plain-file/"},
    };
    for (const auto& [folder, text] : cases) {
        SCOPED_TRACE(folder);
        FactoryConfiguration configuration;
        configuration.loggerConfiguration.path = folder;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_THAT([&] { Tessalink::SetFactoryConfiguration(configuration); },
                    ThrowsMessage<std::runtime_error>(StrEq(text)));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[error] error in Velorin::Tessalink::SetFactoryConfiguration : " + text + "\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_TRUE(testlog::FilesStartingWith(work, "Velorin").empty());

    FactoryConfiguration good;
    EXPECT_NO_THROW(Tessalink::SetFactoryConfiguration(good));
    EXPECT_THAT([&] { Tessalink::SetFactoryConfiguration(good); },
                ThrowsMessage<std::runtime_error>(StrEq("EngineFactory is already configured")));
    const std::string log = testlog::AllEngineLogText({work});
    EXPECT_EQ(testlog::Count(log, "Velorin Tessalink Version"), 1u);
    EXPECT_EQ(testlog::Count(log, "error in Velorin::Tessalink::SetFactoryConfiguration : EngineFactory is already "
                                  "configured"),
              1u);
}

// A folder that exists but takes no files is refused like a missing one, at every verbosity (at
// trace the middleware's files would go there too), with the setting named, and nothing is written
// elsewhere instead; the factory stays unconfigured.
TEST(EngineFactoryErrors, LogFolderThatCannotBeWrittenIsRefused) {
    const auto work = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    struct Case {
        std::filesystem::path folder;
        std::string reason;
    };
    std::vector<Case> cases{{"/sys", "Permission denied"}, {"/proc", "No such file or directory"}};
    if (const auto readOnly = testlog::PrivateTmpfs(MS_RDONLY); !readOnly.empty()) {
        cases.push_back({readOnly, "Read-only file system"});
    } else if (::geteuid() == 0) {
        ADD_FAILURE() << "root could not mount a read-only file system";
    } else {
        std::cout << "not root: no read-only mount\n";
    }

    for (const auto& [folder, reason] : cases) {
        for (const auto verbosity : {info, trace}) {
            SCOPED_TRACE(folder.string() + " at verbosity " + std::to_string(verbosity));
            FactoryConfiguration configuration;
            configuration.loggerConfiguration.path = folder.string();
            configuration.loggerConfiguration.verbosity = verbosity;
            EXPECT_THAT([&] { Tessalink::SetFactoryConfiguration(configuration); },
                        ThrowsMessage<std::runtime_error>(
                            StrEq("Provided loggingDir cannot be written: " + folder.string() + " (" + reason +
                                  "; set in loggerConfiguration.path)")));
        }
    }
    EXPECT_TRUE(testlog::FilesStartingWith(work, "").empty());

    FactoryConfiguration good;
    good.loggerConfiguration.verbosity = trace;
    EXPECT_NO_THROW(Tessalink::SetFactoryConfiguration(good));
    EXPECT_EQ(testlog::Count(testlog::AllEngineLogText({work}), "Velorin Tessalink Version"), 1u);
    EXPECT_EQ(testlog::FilesStartingWith(work, "DDSInternalLog").size(), 1u);
}
