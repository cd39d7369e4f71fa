#pragma once

#include <string>

#include "Velorin/Export.h"
#include "Velorin/LogSeverityLevel.h"

namespace Velorin {

// Lets the caller write its own records into the engine log; not instantiable.
class VELORIN_TESSALINK_API ExternalLogger {
public:
    // Writes one record; it passes the configured verbosity like any engine record.
    static void Log(LogSeverityLevel level, const std::string& text);

    ExternalLogger& operator=(const ExternalLogger& other);

private:
    ExternalLogger();
    ~ExternalLogger();
};

}  // namespace Velorin
