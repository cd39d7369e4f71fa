#pragma once

// Control of the middleware's own log (Cyclone DDS): silent by default, or everything into rotating
// files of its own beside the engine log. Nothing of it reaches the console or the engine log.

#include <cstdint>
#include <filesystem>
#include <string>

namespace mw {

enum class LogVerbosity { SILENT, ALL };

// Drops every earlier output of the middleware log (its console output included) and sets how much it
// records. Domains made afterwards trace their discovery and configuration when it is ALL.
void SetLogVerbosity(LogVerbosity verbosity);
LogVerbosity CurrentLogVerbosity();

// Writes the middleware log into files named prefix + "_" + number + suffix, numbered on after the
// files already there; bytesPerFile and fileCount below 1 mean no limit. Raises
// "Error setting Logger::output_file_set()" when the first file cannot be opened.
void SetLogOutputFileSet(const std::filesystem::path& prefix, const std::string& suffix, std::int32_t bytesPerFile,
                         std::int32_t fileCount);

// Waits until everything logged so far is written.
void FlushLog();

}  // namespace mw
