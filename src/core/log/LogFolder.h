#pragma once

// The folder the engine log goes to.

#include <filesystem>
#include <string>

// The configured folder (`loggerConfiguration.path`), made absolute; refused with an error naming the
// setting when it is missing or takes no files. With none configured, the working directory, or when that
// takes no files (`/` for a user, a read-only mount) the system's temporary folder, which the console is
// told once per process: a setting the user never made never stops the engine.
std::filesystem::path ChooseLogFolder(const std::string& configuredPath);
