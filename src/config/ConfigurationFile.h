#pragma once

// Locating the engine configuration file and resolving the paths written in it.

#include <filesystem>
#include <functional>
#include <string>

// The file named by the path, or the default file name inside the folder it names. Raises
// std::runtime_error with missingMessage(path) when no regular file is found there; other file-system
// errors pass through as std::filesystem::filesystem_error.
std::filesystem::path LocateConfigurationFile(const std::filesystem::path& path,
                                              const std::function<std::string(const std::filesystem::path&)>& missingMessage);

// A path written in the file, against the folder that holds the file: an absolute text stands alone and
// an empty text is the folder itself.
std::filesystem::path ResolveAgainstFolder(const std::filesystem::path& folder, const std::string& text);
