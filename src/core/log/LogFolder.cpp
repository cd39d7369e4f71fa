#include "core/log/LogFolder.h"

#include <atomic>
#include <stdexcept>
#include <system_error>

#include "core/log/ConsoleNotice.h"
#include "core/log/WritableFolder.h"

namespace {

const std::string kSetting = "loggerConfiguration.path";

std::filesystem::path ConfiguredFolder(const std::filesystem::path& configured) {
    // Callers match this refusal by its text: it stays exactly as it is, the folder as given.
    if (!std::filesystem::is_directory(configured)) {
        throw std::runtime_error("Provided loggingDir doesn't exist: " + configured.string());
    }
    // A folder that takes no files (a read-only mount, /sys) would lose every record in silence, of
    // both logs.
    if (const std::string reason = WhyFolderCannotBeWritten(configured); !reason.empty()) {
        throw std::runtime_error("Provided loggingDir cannot be written: " + configured.string() + " (" + reason +
                                 "; set in " + kSetting + ")");
    }
    return std::filesystem::absolute(configured);
}

// Why `folder` cannot take the log (`failure`: looking it up failed); empty when it can.
std::string WhyNotUsable(const std::filesystem::path& folder, std::error_code failure) {
    if (failure) {
        return failure.message();
    }
    if (!std::filesystem::is_directory(folder, failure)) {
        return failure ? failure.message() : "not a folder";
    }
    return WhyFolderCannotBeWritten(folder);
}

std::filesystem::path UnconfiguredFolder() {
    std::error_code failure;
    const std::filesystem::path working = std::filesystem::current_path(failure);
    const std::string workingReason = WhyNotUsable(working, failure);
    if (workingReason.empty()) {
        return working;
    }
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(failure);
    if (const std::string reason = WhyNotUsable(temporary, failure); !reason.empty()) {
        throw std::runtime_error("No folder takes the engine log: neither the working directory " + working.string() +
                                 " (" + workingReason + ") nor the temporary folder " + temporary.string() + " (" +
                                 reason + "); set " + kSetting);
    }
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        SayOnConsole("the working directory " + working.string() + " cannot be written (" + workingReason +
                     "): the engine log goes to " + std::filesystem::absolute(temporary).string() + " (" + kSetting +
                     " chooses its folder)");
    }
    return std::filesystem::absolute(temporary);
}

}  // namespace

std::filesystem::path ChooseLogFolder(const std::string& configuredPath) {
    return configuredPath.empty() ? UnconfiguredFolder() : ConfiguredFolder(configuredPath);
}
