#include "middleware/log/MiddlewareLog.h"

#include <memory>
#include <stdexcept>

#include <fastdds/dds/log/Log.hpp>

#include "middleware/log/RotatingFileConsumer.h"

namespace mw {

using eprosima::fastdds::dds::Log;

void SetLogVerbosity(LogVerbosity verbosity) {
    Log::ClearConsumers();
    Log::SetVerbosity(verbosity == LogVerbosity::ALL ? Log::Kind::Info : Log::Kind::Error);
}

void SetLogOutputFileSet(const std::filesystem::path& prefix, const std::string& suffix, std::int32_t bytesPerFile,
                         std::int32_t fileCount) {
    std::unique_ptr<RotatingFileConsumer> consumer;
    try {
        consumer = std::make_unique<RotatingFileConsumer>(prefix, suffix, bytesPerFile, fileCount);
    } catch (const std::exception&) {
        throw std::runtime_error("Error setting Logger::output_file_set()");
    }
    Log::RegisterConsumer(std::move(consumer));
}

void FlushLog() { Log::Flush(); }

}  // namespace mw
