#pragma once

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace testsupport {

// A memory figure of this process from /proc/self/status ("VmRSS", "VmHWM"), in bytes. Memory freed is
// given back first, so that what stays resident is what is held.
inline std::size_t StatusBytes(const std::string& field) {
    malloc_trim(0);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

}  // namespace testsupport
