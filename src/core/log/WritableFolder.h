#pragma once

// Whether a folder takes new files, found by making one: permission bits, read-only mounts and
// pseudo file systems (/sys, /proc) each answer differently, and root passes every bit test.

#include <filesystem>
#include <string>

// Empty when a file could be created (and was removed again) in `folder`; otherwise the reason.
std::string WhyFolderCannotBeWritten(const std::filesystem::path& folder);
