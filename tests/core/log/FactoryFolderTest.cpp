#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <dds/ddsrt/log.h>
#include <gtest/gtest.h>

#include "Velorin/ExternalLogger.h"
#include "Velorin/TessalinkFacade.h"
#include "support/LogFiles.h"
#include "support/PrivateMount.h"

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

// Enough records of both logs to rotate each several times at a few hundred bytes per file. The
// middleware's records are errors of Cyclone's global log, written before dds_log returns.
void WriteRecordsToBothLogs(int count) {
    for (int i = 0; i < count; ++i) {
        ExternalLogger::Log(info, "engine record " + std::to_string(i) + std::string(60, '.'));
        const std::string record = "middleware record " + std::to_string(i) + std::string(60, '.');
        dds_log(DDS_LC_ERROR, __FILE__, __LINE__, "test", "%s\n", record.c_str());
    }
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

// With no folder configured and a working directory that cannot be written, the log goes to the temporary
// folder, and the console hears of it once: a later configuration goes there again without a word.
TEST(EngineFactoryFolder, UnconfiguredLogGoesToTheTemporaryFolderWhenTheWorkingDirectoryCannotBeWritten) {
    const auto temporary = testlog::MakeTempFolder();
    ASSERT_EQ(::setenv("TMPDIR", temporary.c_str(), 1), 0);
    std::filesystem::current_path("/sys");

    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(Tessalink::SetFactoryConfiguration(FactoryConfiguration{}));
    Tessalink::FinalizeFactory();
    EXPECT_NO_THROW(Tessalink::SetFactoryConfiguration(FactoryConfiguration{}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Velorin-Tessalink: the working directory /sys cannot be written (Permission denied): the engine log "
              "goes to " +
                  temporary.string() + " (loggerConfiguration.path chooses its folder)\n");
    EXPECT_EQ(testlog::Count(testlog::AllEngineLogText({temporary}), "Velorin Tessalink Version"), 2u);
}

namespace {

// Runs `work` as pid 1 of a pid namespace of its own, as a container's main process is, once `release`
// can be read; answers the process that waits for it (its exit status is the work's).
pid_t StartAsPidOne(int release, int (*work)()) {
    const pid_t waiter = ::fork();
    if (waiter != 0) {
        return waiter;
    }
    if (::unshare(CLONE_NEWPID) != 0) {
        ::_exit(90);
    }
    const pid_t first = ::fork();
    if (first == 0) {
        char go = 0;
        ::_exit(::getpid() != 1 ? 91 : ::read(release, &go, 1) != 1 ? 92 : work());
    }
    int status = 0;
    ::_exit(first > 0 && ::waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status) : 93);
}

std::filesystem::path logFolder;

int ConfigureIntoLogFolder() {
    try {
        FactoryConfiguration configuration;
        configuration.loggerConfiguration.path = logFolder.string();
        Tessalink::SetFactoryConfiguration(configuration);
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
}

}  // namespace

// A folder that keeps every file it is given (the append-only attribute, a common tamper-proof set-up) is
// tried without leaving anything in it, and a process of a pid that earlier processes had (pid 1, a
// container's main process) is never refused, also when two configure the folder at the same moment.
TEST(EngineFactoryFolder, AppendOnlyFolderHoldsOnlyLogFilesWhateverThePids) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "not root: no private mount or pid namespace";
    }
    logFolder = testlog::PrivateTmpfs(0);
    ASSERT_FALSE(logFolder.empty());
    {
        const int folder = ::open(logFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        int attributes = 0;
        const bool appendOnly = ::ioctl(folder, FS_IOC_GETFLAGS, &attributes) == 0 &&
                                (attributes |= FS_APPEND_FL, ::ioctl(folder, FS_IOC_SETFLAGS, &attributes) == 0);
        const int reason = errno;
        ::close(folder);
        if (!appendOnly) {
            GTEST_SKIP() << "this kernel's tmpfs takes no append-only attribute: " << std::strerror(reason);
        }
    }
    std::ofstream(logFolder / "kept") << "x";
    ASSERT_NE(::unlink((logFolder / "kept").c_str()), 0) << "the folder is not append-only";

    for (int round = 0; round < 10; ++round) {
        int release[2];
        ASSERT_EQ(::pipe(release), 0);
        const std::vector<pid_t> waiters{StartAsPidOne(release[0], ConfigureIntoLogFolder),
                                         StartAsPidOne(release[0], ConfigureIntoLogFolder)};
        EXPECT_EQ(::write(release[1], "gg", 2), 2);
        ::close(release[0]);
        ::close(release[1]);
        for (const pid_t waiter : waiters) {
            int status = -1;
            ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
        }
    }
    auto names = testlog::FilesStartingWith(logFolder, "");
    names.erase("kept");
    EXPECT_FALSE(names.empty());
    EXPECT_EQ(names, testlog::EngineLogFiles(logFolder));
}

// A record that cannot be written (the disk is full) is reported on the console once, not lost in silence.
TEST(EngineFactoryFolder, RecordsThatCannotBeWrittenAreReportedOnce) {
    const auto logs = testlog::PrivateTmpfs(0, "size=16k");
    if (logs.empty()) {
        ASSERT_NE(::geteuid(), 0u) << "root could not mount a tmpfs";
        GTEST_SKIP() << "not root: no private mount";
    }
    FactoryConfiguration configuration;
    configuration.loggerConfiguration.path = logs.string();
    Tessalink::SetFactoryConfiguration(configuration);
    {
        std::ofstream filler(logs / "filler");
        const std::string block(4096, 'f');
        for (int i = 0; i < 16 && filler; ++i) {
            filler << block << std::flush;
        }
    }

    testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i) {
        ExternalLogger::Log(info, "record " + std::to_string(i) + std::string(100, '.'));
    }
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testlog::Count(console, "Velorin-Tessalink: the engine log cannot be written: "), 1u) << console;
    EXPECT_EQ(testlog::Count(console, "(No space left on device); its records are lost until it can\n"), 1u)
        << console;
}
