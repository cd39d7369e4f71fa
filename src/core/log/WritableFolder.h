#pragma once

// Whether a folder takes new files, found by making one: permission bits, read-only mounts and
// pseudo file systems (/sys, /proc) each answer differently, and root passes every bit test.

#include <filesystem>
#include <string>

// Empty when a file could be created in `folder`; otherwise the reason. The file is unnamed where the
// file system allows it, so that nothing is left in the folder (an append-only folder refuses removals);
// elsewhere it has a fresh random name and is removed again.
std::string WhyFolderCannotBeWritten(const std::filesystem::path& folder);
