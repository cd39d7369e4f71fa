#include "core/log/Logger.h"

#include <cctype>
#include <ostream>
#include <stdexcept>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/log/utility/setup/file.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>

#include "core/log/EngineLog.h"
#include "core/log/WritableFolder.h"
#include "middleware/log/MiddlewareLog.h"

namespace Velorin {

// Found by the "Severity" formatter: the file lines carry the severity by its name.
static std::ostream& operator<<(std::ostream& stream, LogSeverityLevel level) {
    return stream << Logger::SeverityName(level);
}

}  // namespace Velorin

namespace {

namespace logging = boost::log;
namespace keywords = boost::log::keywords;

using FileSink = logging::sinks::synchronous_sink<logging::sinks::text_file_backend>;

// The one engine log file sink. A new configuration replaces it: two sinks with one name pattern
// would write every record twice and could meet on the same file number.
boost::shared_ptr<FileSink>& CurrentSink() {
    static boost::shared_ptr<FileSink> sink;
    return sink;
}

void ReplaceFileSink(const std::filesystem::path& folder, std::uint32_t maxFiles, std::uint32_t maxFileSize) {
    auto core = logging::core::get();
    if (auto& previous = CurrentSink()) {
        // Removing the old sink closes its file before the new sink scans the folder, so the
        // numbering continues after it.
        core->remove_sink(previous);
        previous->flush();
        previous.reset();
    }
    // The file being written lies in the folder too: a name without one would put it in the working
    // directory, which may not be writable. Appending: a file of the same number that another process
    // logging into this folder left behind is never truncated.
    CurrentSink() = logging::add_file_log(
        keywords::file_name = (folder / "Velorin.TessalinkLog_%N.log").string(), keywords::target = folder.string(),
        keywords::rotation_size = static_cast<std::uintmax_t>(maxFileSize),
        keywords::max_files = static_cast<std::uintmax_t>(maxFiles),
        keywords::format = "[%TimeStamp%] [%ThreadID%] [%Severity%] [%LineID%] %Message%",
        keywords::auto_flush = true, keywords::open_mode = std::ios_base::out | std::ios_base::app);
}

}  // namespace

void Logger::Init(const Velorin::LoggerConfiguration& loggerConfiguration) {
    // The folder is checked first: a refused configuration leaves the logger as it was.
    const std::filesystem::path configured = loggerConfiguration.path.empty()
                                                 ? std::filesystem::current_path()
                                                 : std::filesystem::path(loggerConfiguration.path);
    if (!std::filesystem::is_directory(configured)) {
        throw std::runtime_error("Provided loggingDir doesn't exist: " + configured.string());
    }
    // A folder that takes no files (a read-only mount, /sys) would lose every record in silence, of
    // both logs.
    if (const std::string reason = WhyFolderCannotBeWritten(configured); !reason.empty()) {
        throw std::runtime_error("Provided loggingDir cannot be written: " + configured.string() + " (" + reason + ")");
    }
    verbosity = loggerConfiguration.verbosity;
    maxFiles = loggerConfiguration.maxFiles;
    maxFileSize = loggerConfiguration.maxFileSize;
    LogDirectoryPath = loggerConfiguration.path;
    // Resolved once: both logs open later files there even after the process changes its working directory.
    const std::filesystem::path folder = std::filesystem::absolute(configured);

    logging::register_simple_formatter_factory<Velorin::LogSeverityLevel, char>("Severity");
    ReplaceFileSink(folder, maxFiles, maxFileSize);

    const Velorin::LogSeverityLevel lowest = verbosity;
    logging::core::get()->set_filter(logging::expressions::has_attr<Velorin::LogSeverityLevel>("Severity") &&
                                     logging::expressions::attr<Velorin::LogSeverityLevel>("Severity") >= lowest);
    EngineLog::SetThreshold(lowest);
    logging::add_common_attributes();

    InitConnextLogger(folder);
    VT_LOG(Velorin::debug, "Logger initialized with verbosity level " + LevelName(verbosity));
}

void Logger::InitConnextLogger(const std::filesystem::path& folder) {
    VT_LOG(Velorin::debug, "Logger::InitConnextLogger");
    const bool everything = verbosity == Velorin::trace;
    mw::SetLogVerbosity(everything ? mw::LogVerbosity::ALL : mw::LogVerbosity::SILENT);
    if (everything) {
        // The unsigned settings travel as signed 32-bit numbers: all bits set reads as -1, "no limit".
        mw::SetLogOutputFileSet(folder / "DDSInternalLog", ".log", static_cast<std::int32_t>(maxFileSize),
                                static_cast<std::int32_t>(maxFiles));
    }
}

void Logger::Flush() {
    logging::core::get()->flush();
    mw::FlushLog();
}

std::string Logger::SeverityName(Velorin::LogSeverityLevel level) {
    static const char* const names[] = {"trace", "debug", "info", "warning", "error", "fatal"};
    const auto index = static_cast<int>(level);
    return index >= 0 && index < 6 ? std::string(names[index]) : std::to_string(index);
}

std::string Logger::LevelName(Velorin::LogSeverityLevel level) {
    std::string name = SeverityName(level);
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}
