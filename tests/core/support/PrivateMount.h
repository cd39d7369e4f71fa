#pragma once

// File systems mounted for one test: each test case runs in a process of its own, which takes a mount
// namespace of its own, so nobody else sees them and they go when it ends.

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "support/LogFiles.h"

namespace testlog {

// A tmpfs with these mount flags and options on a fresh folder; empty when the process may not mount
// (not root).
inline std::filesystem::path PrivateTmpfs(unsigned long flags, const std::string& options = "") {
    const auto folder = MakeTempFolder();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) != 0)
        return {};
    return folder;
}

}  // namespace testlog
