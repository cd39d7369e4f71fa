#pragma once

// Helpers for tests that read back real log files.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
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

// Names of the files in a folder that match a regular expression.
inline std::set<std::string> FilesMatching(const std::filesystem::path& folder, const std::string& pattern) {
    std::set<std::string> names;
    const std::regex expression(pattern);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, expression)) {
            names.insert(name);
        }
    }
    return names;
}

// Everything written into the engine log files of the given folders, in file-name order.
inline std::string AllEngineLogText(const std::vector<std::filesystem::path>& folders) {
    std::string text;
    for (const auto& folder : folders) {
        for (const auto& name : FilesMatching(folder, R"(Velorin\.TessalinkLog_\d+\.log)")) {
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
