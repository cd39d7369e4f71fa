#pragma once

// Paths in log records: in double quotes, with every backslash and double quote inside escaped.

#include <filesystem>
#include <sstream>
#include <string>

inline std::string QuotedPath(const std::filesystem::path& path) {
    std::ostringstream out;
    out << path;
    return out.str();
}
