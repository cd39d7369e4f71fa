#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <fastdds/dds/log/Log.hpp>

namespace mw {

// A Fast DDS log consumer writing numbered files that rotate by size; only the newest fileCount
// files are kept. Files are opened for appending and numbered on after the ones already present.
class RotatingFileConsumer : public eprosima::fastdds::dds::LogConsumer {
public:
    // Opens the first file; raises std::runtime_error when it cannot.
    RotatingFileConsumer(std::filesystem::path prefix, std::string suffix, std::int32_t bytesPerFile,
                         std::int32_t fileCount);

    void Consume(const eprosima::fastdds::dds::Log::Entry& entry) override;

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
