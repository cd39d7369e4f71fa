#pragma once

// Engine-log records of the configuration code. Stand-in until the engine log is available here.

#include <iostream>
#include <string>

#include "Velorin/LogSeverityLevel.h"

inline void ConfigLog(Velorin::LogSeverityLevel severity, const std::string& message) {
    if (severity >= Velorin::warning) {
        std::clog << message << '\n';
    }
}
