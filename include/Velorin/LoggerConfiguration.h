#pragma once

#include <cstdint>
#include <string>

#include "Velorin/Export.h"
#include "Velorin/LogSeverityLevel.h"

namespace Velorin {

// Settings of the engine log: verbosity, rotation and folder.
class VELORIN_TESSALINK_API LoggerConfiguration {
public:
    LoggerConfiguration();
    LoggerConfiguration(const LoggerConfiguration& other);
    LoggerConfiguration& operator=(const LoggerConfiguration& other);
    ~LoggerConfiguration();

    LogSeverityLevel verbosity = info;
    std::uint32_t maxFiles = 1;
    std::uint32_t maxFileSize = 4294967295u;
    // Empty means the process's current directory.
    std::string path;
};

}  // namespace Velorin
