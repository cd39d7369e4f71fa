/*
 * Drives the middleware log bridge by writing records through Cyclone's global dds_log, then
 * checks what reaches the console and the log files. Each test first sets a verbosity and, where
 * files are involved, a file set in a fresh temporary folder. FlushLog runs before anything is
 * inspected, so the records are already written out. Verbosity is process-wide, so tests that
 * raise it set it back to SILENT before they end. The rotation test shows how a size limit, a file
 * count and files left in the folder from an earlier run together decide which numbered files
 * remain.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <dds/ddsrt/log.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "middleware/log/MiddlewareLog.h"

using testing::StrEq;
using testing::ThrowsMessage;

namespace {

std::filesystem::path MakeTempFolder() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the name is held in a mutable
    // string and not a path.
    std::string name = (std::filesystem::temp_directory_path() / "vt-mwlog-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
        // Without a folder, no test here can run, so the failure is raised at once.
        throw std::runtime_error("mkdtemp failed");
    }
    return name;
}

// Bare file names in a sorted set, so tests compare whole folder contents whatever order the
// directory returns.
std::set<std::string> LogFiles(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A record of Cyclone's global log, as its own code writes one (its DDS_ERROR macro does not compile as
// C++); the line end completes it.
void CycloneRecord(std::uint32_t category, const std::string& text) {
    // __FILE__ and __LINE__ give the record a source location, as Cyclone's own logging macros
    // would.
    dds_log(category, __FILE__, __LINE__, "test", "%s\n", text.c_str());
}

void LogErrors(int count) {
    for (int i = 0; i < count; ++i) {
        CycloneRecord(DDS_LC_ERROR, "middleware error number " + std::to_string(i));
    }
    // One flush after the batch makes every record visible before the caller inspects the files.
    mw::FlushLog();
}

}  // namespace

// Cyclone's own sink would print errors and warnings on stderr.
TEST(MiddlewareLog, SilentLeavesTheConsoleQuiet) {
    mw::SetLogVerbosity(mw::LogVerbosity::SILENT);
    // Both streams are captured before logging, so output printed on either one is caught.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CycloneRecord(DDS_LC_ERROR, "must not be printed");
    CycloneRecord(DDS_LC_WARNING, "must not be printed either");
    mw::FlushLog();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Each record once, with the header Cyclone puts in front of it, on a line of its own.
TEST(MiddlewareLog, FileSetReceivesEveryRecord) {
    const auto folder = MakeTempFolder();
    mw::SetLogVerbosity(mw::LogVerbosity::ALL);
    // A size of -1 means no rotation and a count of -1 means no pruning, so every record lands in
    // the _0 file.
    mw::SetLogOutputFileSet(folder / "DDSInternalLog", ".log", -1, -1);
    testing::internal::CaptureStderr();
    LogErrors(3);
    CycloneRecord(DDS_LC_WARNING, "a middleware warning");
    CycloneRecord(DDS_LC_DISCOVERY, "a middleware trace record");
    mw::FlushLog();
    // Once a file set receives the records, nothing reaches stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(LogFiles(folder), std::set<std::string>{"DDSInternalLog_0.log"});
    const std::string text = Read(folder / "DDSInternalLog_0.log");
    // The header before each record is a bracket pair, one or more spaces and one word followed by
    // a colon.
    EXPECT_THAT(text, testing::ContainsRegex("\\[\\] +[^ ]+: middleware error number 0\n"));
    for (const char* record : {"middleware error number 2\n", "a middleware warning\n", "a middleware trace record\n"}) {
        const auto at = text.find(record);
        EXPECT_NE(at, std::string::npos) << record;
        // Searching again past the first hit proves that the record was written only once.
        EXPECT_EQ(text.find(record, at + 1), std::string::npos) << record;
    }
    mw::SetLogVerbosity(mw::LogVerbosity::SILENT);
    CycloneRecord(DDS_LC_ERROR, "after silence");
    // After SILENT, a record logged later is absent from the file even though the file set is
    // still configured.
    EXPECT_THAT(Read(folder / "DDSInternalLog_0.log"), testing::Not(testing::HasSubstr("after silence")));
}

// Files rotate by size, numbering continues after the files already there, and only the newest
// fileCount files stay; a negative count keeps them all.
TEST(MiddlewareLog, FilesRotateAndContinueTheNumbering) {
    struct Case {
        std::int32_t fileCount;
        std::set<std::string> expected;
    };
    // The existing _7 file makes numbering continue at 8, and four records at one per file produce
    // _8 to _11. With a count of 2, only _10 and _11 remain, and the old _7 is pruned with the
    // rest.
    for (const Case& c : {Case{-1, {"DDSInternalLog_7.log", "DDSInternalLog_8.log", "DDSInternalLog_9.log",
                                    "DDSInternalLog_10.log", "DDSInternalLog_11.log"}},
                          Case{2, {"DDSInternalLog_10.log", "DDSInternalLog_11.log"}}}) {
        SCOPED_TRACE(c.fileCount);
        const auto folder = MakeTempFolder();
        std::ofstream(folder / "DDSInternalLog_7.log") << "from an earlier run\n";
        mw::SetLogVerbosity(mw::LogVerbosity::ALL);
        const std::int32_t bytesPerFile = 1;  // one record per file
        mw::SetLogOutputFileSet(folder / "DDSInternalLog", ".log", bytesPerFile, c.fileCount);
        LogErrors(4);
        EXPECT_EQ(LogFiles(folder), c.expected);
        // The last record, number 3, lands in the highest-numbered file.
        EXPECT_THAT(Read(folder / "DDSInternalLog_11.log"), testing::HasSubstr("middleware error number 3"));
        // Reset, so the next case and later tests start silent.
        mw::SetLogVerbosity(mw::LogVerbosity::SILENT);
    }
}

TEST(MiddlewareLog, RefusesAFileSetThatCannotBeOpened) {
    const auto folder = MakeTempFolder();
    // The missing subfolder is never created, so the file cannot be opened and the setter throws
    // with exactly this message.
    EXPECT_THAT([&] { mw::SetLogOutputFileSet(folder / "missing" / "DDSInternalLog", ".log", -1, -1); },
                ThrowsMessage<std::runtime_error>(StrEq("Error setting Logger::output_file_set()")));
}
