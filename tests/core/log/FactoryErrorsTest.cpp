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

// A log folder that is missing or is a file is refused with the logger's error, which names the setting,
// and the factory stays unconfigured: a later configuration with a good folder succeeds. With no log file
// yet, the refusal is written to stderr as an error, never among a host's output on stdout.
TEST(EngineFactoryErrors, BadLogFolderLeavesTheFactoryUnconfigured) {
    const auto work = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    std::ofstream(work / "plain-file") << "not a folder";

    for (const auto& folder : {work / "missing", work / "plain-file"}) {
        const std::string message =
            "Provided loggingDir doesn't exist: " + folder.string() + " (set in loggerConfiguration.path)";
        FactoryConfiguration configuration;
        configuration.loggerConfiguration.path = folder.string();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_THAT([&] { Tessalink::SetFactoryConfiguration(configuration); },
                    ThrowsMessage<std::runtime_error>(StrEq(message)));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[error] error in Velorin::Tessalink::SetFactoryConfiguration : " + message + "\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_TRUE(testlog::FilesStartingWith(work, "Velorin").empty());

    FactoryConfiguration good;
    EXPECT_NO_THROW(Tessalink::SetFactoryConfiguration(good));
    EXPECT_EQ(testlog::Count(testlog::AllEngineLogText({work}), "Velorin Tessalink Version"), 1u);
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
