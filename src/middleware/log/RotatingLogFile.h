#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace mw {

// Numbered log files that rotate by size; only the newest fileCount files are kept. Files are opened
// for appending and numbered on after the ones already present.
class RotatingLogFile {
public:
    // Opens the first file; raises std::runtime_error when it cannot.
    RotatingLogFile(std::filesystem::path prefix, std::string suffix, std::int32_t bytesPerFile, std::int32_t fileCount);

    // Writes one record (a line, its end included), moving to the next file first when this one is full.
    void Write(std::string_view record);
    void Flush();

private:
    std::filesystem::path FileName(std::uint64_t number) const;
    void Open(std::uint64_t number);
    void RemoveOldFiles() const;

    const std::filesystem::path prefix;
    const std::string suffix;
    const std::int32_t bytesPerFile;
    const std::int32_t fileCount;
    std::mutex mutex;
    std::ofstream file;
    std::uint64_t fileNumber = 0;
    std::uint64_t fileSize = 0;
};

}  // namespace mw
