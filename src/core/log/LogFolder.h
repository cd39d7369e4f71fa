#pragma once

// The folder the engine log goes to.

#include <filesystem>
#include <string>

// The configured folder (`loggerConfiguration.path`), made absolute; refused when it is missing (with
// the text callers match) or takes no files (with an error naming the setting). With none configured,
// the working directory, or when that takes no files (`/` for a user, a read-only mount) the system's
// temporary folder, which the console is told once per process: a setting the user never made never
// stops the engine.
std::filesystem::path ChooseLogFolder(const std::string& configuredPath);
