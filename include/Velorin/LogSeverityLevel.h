#pragma once

#include <cstdint>

namespace Velorin {

// Severity of an engine log record; plain so that it converts to its number.
enum LogSeverityLevel : std::int32_t {
    trace = 0,
    debug = 1,
    info = 2,
    warning = 3,
    error = 4,
    fatal = 5,
};

}  // namespace Velorin
