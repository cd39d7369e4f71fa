#include "core/log/Logger.h"

#include <cctype>
#include <ostream>
#include <stdexcept>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/log/utility/setup/formatter_parser.hpp>
#include <boost/make_shared.hpp>

#include "core/log/EngineLog.h"
#include "core/log/LogFolder.h"
#include "core/log/ReportingFileBackend.h"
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

using FileSink = logging::sinks::synchronous_sink<ReportingFileBackend>;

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
    auto backend = boost::make_shared<ReportingFileBackend>(
        keywords::file_name = (folder / "Velorin.TessalinkLog_%N.log").string(),
        keywords::rotation_size = static_cast<std::uintmax_t>(maxFileSize), keywords::auto_flush = true,
        keywords::open_mode = std::ios_base::out | std::ios_base::app);
    backend->set_file_collector(logging::sinks::file::make_collector(
        keywords::target = folder.string(), keywords::max_files = static_cast<std::uintmax_t>(maxFiles)));
    backend->scan_for_files();
    auto sink = boost::make_shared<FileSink>(backend);
    sink->set_formatter(logging::parse_formatter("[%TimeStamp%] [%ThreadID%] [%Severity%] [%LineID%] %Message%"));
    core->add_sink(sink);
    CurrentSink() = sink;
    EngineLog::RecordsGoToSinks();
}

}  // namespace

void Logger::Init(const Velorin::LoggerConfiguration& loggerConfiguration) {
    // The folder is chosen first: a refused configuration leaves the logger as it was. Resolved once: both
    // logs open later files there even after the process changes its working directory.
    const std::filesystem::path folder = ChooseLogFolder(loggerConfiguration.path);
    verbosity = loggerConfiguration.verbosity;
    maxFiles = loggerConfiguration.maxFiles;
    maxFileSize = loggerConfiguration.maxFileSize;
    LogDirectoryPath = loggerConfiguration.path;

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
