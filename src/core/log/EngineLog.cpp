#include "core/log/EngineLog.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

namespace {

using SeverityLogger = boost::log::sources::severity_logger_mt<Velorin::LogSeverityLevel>;

SeverityLogger& Source() {
    static SeverityLogger logger;
    return logger;
}

}  // namespace

void EngineLog::Write(Velorin::LogSeverityLevel severity, const std::string& message) noexcept {
    try {
        BOOST_LOG_SEV(Source(), severity) << message;
    } catch (...) {
        // A log record must never turn into a failure of the operation that wrote it.
    }
}
