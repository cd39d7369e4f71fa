/*
 * Keeps a numbered series of log files named prefix_N plus suffix in the prefix's folder. The
 * constructor scans that folder for the highest existing number and opens the next one. Write
 * moves to the next number when the size limit would be passed, and every Open prunes numbers that
 * fall outside the kept window. The mutex serialises Write and Flush; Open and RemoveOldFiles run
 * under it when Write calls them.
 */
#include "middleware/log/RotatingLogFile.h"

#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace mw {

namespace {

// Number of a file named stem + "_" + digits + suffix, if the name has that form.
std::optional<std::uint64_t> FileNumber(const std::string& name, const std::string& stem, const std::string& suffix) {
    const std::string head = stem + "_";
    if (name.size() <= head.size() + suffix.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const std::string digits = name.substr(head.size(), name.size() - head.size() - suffix.size());
    // At most 18 digits keeps std::stoull in range. For stem "mw" and suffix ".log", "mw_12.log"
    // gives 12, while "mw_.log" and "mw_1a.log" give nothing.
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(digits);
}

template <typename Visit>
void ForEachLogFile(const std::filesystem::path& prefix, const std::string& suffix, Visit&& visit) {
    // A folder that cannot be listed yields no files rather than an error.
    std::error_code ec;
    const auto folder = prefix.has_parent_path() ? prefix.parent_path() : std::filesystem::path(".");
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (auto number = FileNumber(entry.path().filename().string(), prefix.filename().string(), suffix)) {
            visit(*number, entry.path());
        }
    }
}

}  // namespace

RotatingLogFile::RotatingLogFile(std::filesystem::path filePrefix, std::string fileSuffix,
                                           std::int32_t maxBytesPerFile, std::int32_t maxFileCount)
    : prefix(std::move(filePrefix)), suffix(std::move(fileSuffix)), bytesPerFile(maxBytesPerFile),
      fileCount(maxFileCount) {
    std::optional<std::uint64_t> highest;
    ForEachLogFile(prefix, suffix, [&](std::uint64_t number, const std::filesystem::path&) {
        if (!highest || number > *highest) {
            highest = number;
        }
    });
    // With log_2 and log_7 present this opens log_8; with none present it opens log_0.
    Open(highest ? *highest + 1 : 0);
}

std::filesystem::path RotatingLogFile::FileName(std::uint64_t number) const {
    auto name = prefix;
    name += "_" + std::to_string(number) + suffix;
    return name;
}

void RotatingLogFile::Open(std::uint64_t number) {
    const auto name = FileName(number);
    std::ofstream next(name, std::ios::out | std::ios::app);
    if (!next) {
        throw std::runtime_error("cannot open " + name.string());
    }
    file = std::move(next);
    fileNumber = number;
    std::error_code ec;
    const auto existing = std::filesystem::file_size(name, ec);
    // Appending to an existing file counts its current size toward the limit.
    fileSize = ec ? 0 : existing;
    RemoveOldFiles();
}

void RotatingLogFile::RemoveOldFiles() const {
    if (fileCount < 1) {
        return;
    }
    const auto keep = static_cast<std::uint64_t>(fileCount);
    ForEachLogFile(prefix, suffix, [&](std::uint64_t number, const std::filesystem::path& path) {
        // Keeps the newest fileCount numbers up to the current one. With fileCount 3 and current
        // file 5, files 0 to 2 are removed and files 3 to 5 stay.
        if (number + keep <= fileNumber) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    });
}

void RotatingLogFile::Write(std::string_view record) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Requiring fileSize > 0 means an empty file takes the record even when the record alone
    // exceeds the limit, instead of rotating again.
    if (bytesPerFile > 0 && fileSize > 0 && fileSize + record.size() > static_cast<std::uint64_t>(bytesPerFile)) {
        try {
            Open(fileNumber + 1);
        } catch (const std::exception&) {
            // Keep writing to the current file rather than losing the record.
        }
    }
    file << record;
    file.flush();
    fileSize += record.size();
}

void RotatingLogFile::Flush() {
    const std::lock_guard<std::mutex> lock(mutex);
    file.flush();
}

}  // namespace mw
