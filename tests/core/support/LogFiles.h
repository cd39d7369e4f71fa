#pragma once

// Helpers for tests that read back real log files.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace testlog {

// A fresh folder under the system's temporary folder.
inline std::filesystem::path MakeTempFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vt-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return name;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Names of the files in a folder that begin with the prefix.
inline std::set<std::string> FilesStartingWith(const std::filesystem::path& folder, const std::string& prefix) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            names.insert(name);
        }
    }
    return names;
}

// Names of the engine log files in a folder ("Velorin.TessalinkLog_<n>.log").
inline std::set<std::string> EngineLogFiles(const std::filesystem::path& folder) {
    std::set<std::string> names;
    const std::string head = "Velorin.TessalinkLog_";
    const std::string tail = ".log";
    for (const auto& name : FilesStartingWith(folder, head)) {
        const std::string middle = name.substr(head.size());
        const auto digits = middle.size() > tail.size() ? middle.substr(0, middle.size() - tail.size()) : "";
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
            middle.compare(digits.size(), std::string::npos, tail) == 0) {
            names.insert(name);
        }
    }
    return names;
}

// Everything written into the engine log files of the given folders, in file-name order.
inline std::string AllEngineLogText(const std::vector<std::filesystem::path>& folders) {
    std::string text;
    for (const auto& folder : folders) {
        for (const auto& name : EngineLogFiles(folder)) {
            text += ReadFile(folder / name);
        }
    }
    return text;
}

inline std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace testlog
