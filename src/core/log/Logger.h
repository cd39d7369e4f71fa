#pragma once

// Set-up of the engine log (rotating files through boost.log) and of the middleware's own log.

#include <cstdint>
#include <filesystem>
#include <string>

#include "Velorin/LoggerConfiguration.h"

class Logger {
public:
    // Checks the folder, replaces the file sink, sets the verbosity filter and the middleware log.
    static void Init(const Velorin::LoggerConfiguration& loggerConfiguration);
    // The middleware writes its log files into the folder only at verbosity trace; otherwise it is silent.
    static void InitConnextLogger(const std::filesystem::path& folder);
    // Everything written so far reaches the files; the sinks stay in place.
    static void Flush();

    // Name of a severity in the file lines ("trace" ... "fatal"); other values as their number.
    static std::string SeverityName(Velorin::LogSeverityLevel level);
    // Name of a verbosity as the set-up record writes it ("TRACE" ... "FATAL").
    static std::string LevelName(Velorin::LogSeverityLevel level);

private:
    static inline Velorin::LogSeverityLevel verbosity = Velorin::info;
    static inline std::uint32_t maxFiles = 1;
    static inline std::uint32_t maxFileSize = 4294967295u;
    static inline std::string LogDirectoryPath;
};
