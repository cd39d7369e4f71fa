#include "core/log/ReportingFileBackend.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "core/log/ConsoleNotice.h"

void ReportingFileBackend::consume(const boost::log::record_view& record, const string_type& message) {
    errno = 0;
    try {
        text_file_backend::consume(record, message);
    } catch (const std::exception& failure) {
        Tell(failure.what());
        throw;
    }
    // The stream stays failed until the next record, which boost writes into a file opened anew.
    if (stream != nullptr && !stream->good()) {
        Tell(get_current_file_name().string() + " (" + (errno != 0 ? std::strerror(errno) : "write failed") + ")");
    }
}

void ReportingFileBackend::Tell(const std::string& reason) {
    if (!told) {
        told = true;
        SayOnConsole("the engine log cannot be written: " + reason + "; its records are lost until it can");
    }
}
