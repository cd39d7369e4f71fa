#include <sched.h>
#include <sys/mount.h>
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

using namespace Velorin;
using testing::StrEq;
using testing::ThrowsMessage;

// A log folder that is missing or is a file is refused with the logger's error, and the factory
// stays unconfigured: a later configuration with a good folder succeeds.
TEST(EngineFactoryErrors, BadLogFolderLeavesTheFactoryUnconfigured) {
    const auto work = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    std::ofstream(work / "plain-file") << "not a folder";

    for (const auto& folder : {work / "missing", work / "plain-file"}) {
        FactoryConfiguration configuration;
        configuration.loggerConfiguration.path = folder.string();
        EXPECT_THAT([&] { Tessalink::SetFactoryConfiguration(configuration); },
                    ThrowsMessage<std::runtime_error>(StrEq("Provided loggingDir doesn't exist: " + folder.string())));
    }
    EXPECT_TRUE(testlog::FilesStartingWith(work, "Velorin").empty());

    FactoryConfiguration good;
    EXPECT_NO_THROW(Tessalink::SetFactoryConfiguration(good));
    EXPECT_EQ(testlog::Count(testlog::AllEngineLogText({work}), "Velorin Tessalink Version"), 1u);
}

namespace {

// A read-only file system mounted on a fresh folder, seen by this process only (each test case runs
// in a process of its own); empty when the process may not mount (not root).
std::filesystem::path ReadOnlyMount() {
    const auto folder = testlog::MakeTempFolder();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
        return {};
    return folder;
}

}  // namespace

// A folder that exists but takes no files is refused like a missing one, at every verbosity (at
// trace the middleware's files would go there too), and nothing is written elsewhere instead; the
// factory stays unconfigured.
TEST(EngineFactoryErrors, LogFolderThatCannotBeWrittenIsRefused) {
    const auto work = testlog::MakeTempFolder();
    std::filesystem::current_path(work);
    struct Case {
        std::filesystem::path folder;
        std::string reason;
    };
    std::vector<Case> cases{{"/sys", "Permission denied"}, {"/proc", "No such file or directory"}};
    if (const auto readOnly = ReadOnlyMount(); !readOnly.empty()) {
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
                            StrEq("Provided loggingDir cannot be written: " + folder.string() + " (" + reason + ")")));
        }
    }
    EXPECT_TRUE(testlog::FilesStartingWith(work, "").empty());

    FactoryConfiguration good;
    good.loggerConfiguration.verbosity = trace;
    EXPECT_NO_THROW(Tessalink::SetFactoryConfiguration(good));
    EXPECT_EQ(testlog::Count(testlog::AllEngineLogText({work}), "Velorin Tessalink Version"), 1u);
    EXPECT_EQ(testlog::FilesStartingWith(work, "DDSInternalLog").size(), 1u);
}
