/*
 * Routes Cyclone DDS log and trace records into a shared RotatingLogFile kept in one process-wide
 * State. The file pointer is guarded by a mutex, while the verbosity is atomic so the sink can
 * check it without locking. The sinks are installed once, on the first call of either setter.
 * SetLogVerbosity drops the current file, so SetLogOutputFileSet must come after it for records to
 * reach a file.
 */
#include "middleware/log/MiddlewareLog.h"

#include <dds/ddsrt/log.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "middleware/log/RotatingLogFile.h"

namespace mw {

namespace {

struct State {
    std::mutex mutex;
    std::shared_ptr<RotatingLogFile> file;
    std::atomic<LogVerbosity> verbosity{LogVerbosity::SILENT};
};

// Never destroyed: Cyclone may log from its threads until the process ends.
State& Current()
{
    static auto* state = new State();
    return *state;
}

std::shared_ptr<RotatingLogFile> CurrentFile()
{
    auto& state = Current();
    std::lock_guard lock(state.mutex);
    // Returns a copy of the pointer, so a record can be written after the lock is released; a
    // concurrent replacement then keeps the old file alive until that write ends.
    return state.file;
}

// Cyclone's log and trace records, each with the header Cyclone puts in front of it and its line end.
void ToFile(void*, const dds_log_data_t* data)
{
    if (Current().verbosity.load() != LogVerbosity::ALL) return;
    if (auto file = CurrentFile()) file->Write(std::string_view(data->message - data->hdrsize, data->hdrsize + data->size + 1));
}

void InstallSinks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        dds_set_log_sink(ToFile, nullptr);
        dds_set_trace_sink(ToFile, nullptr);
    });
}

}  // namespace

void SetLogVerbosity(LogVerbosity verbosity)
{
    InstallSinks();
    auto& state = Current();
    {
        std::lock_guard lock(state.mutex);
        state.file.reset();
    }
    state.verbosity.store(verbosity);
    // Only ALL unmasks every category in Cyclone; SILENT still lets fatal records through the
    // mask, though ToFile drops them.
    dds_set_log_mask(verbosity == LogVerbosity::ALL ? DDS_LC_ALL : DDS_LC_FATAL);
}

LogVerbosity CurrentLogVerbosity()
{
    return Current().verbosity.load();
}

void SetLogOutputFileSet(const std::filesystem::path& prefix, const std::string& suffix, std::int32_t bytesPerFile,
                         std::int32_t fileCount)
{
    InstallSinks();
    std::shared_ptr<RotatingLogFile> file;
    try {
        // The new file is built before taking the lock, so a failure leaves the previous file in
        // place.
        file = std::make_shared<RotatingLogFile>(prefix, suffix, bytesPerFile, fileCount);
    } catch (const std::exception&) {
        throw std::runtime_error("Error setting Logger::output_file_set()");
    }
    auto& state = Current();
    std::lock_guard lock(state.mutex);
    state.file = std::move(file);
}

void FlushLog()
{
    if (auto file = CurrentFile()) file->Flush();
}

}  // namespace mw
