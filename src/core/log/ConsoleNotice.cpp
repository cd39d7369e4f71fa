/*
 * Builds console notices and pre-log records as single newline-ended lines, each written through
 * one loop over write on the error stream.
 */
#include "core/log/ConsoleNotice.h"

#include <unistd.h>

#include <cerrno>

#include "core/log/Logger.h"

namespace {

void WriteLine(const std::string& line) {
    // Loops until every byte is out: a partial write continues at the offset reached and EINTR
    // retries. Zero or any other failure drops the rest of the line without a report.
    for (std::size_t written = 0; written < line.size();) {
        const ssize_t step = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            return;
        }
        written += static_cast<std::size_t>(step);
    }
}

}  // namespace

void SayOnConsole(const std::string& text) {
    WriteLine("Velorin-Tessalink: " + text + "\n");
}

void WriteRecordOnConsole(Velorin::LogSeverityLevel severity, const std::string& message) {
    WriteLine("[" + Logger::SeverityName(severity) + "] " + message + "\n");
}
