#include "core/log/WritableFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

std::string WhyFolderCannotBeWritten(const std::filesystem::path& folder) {
    static std::atomic<unsigned> attempt{0};
    // A name no log file matches, unique within this process; one taken (by a process of the same
    // number in another pid namespace) is passed over.
    for (int tries = 0; tries < 16; ++tries) {
        const auto probe = folder / (".Velorin.TessalinkLog.probe." + std::to_string(::getpid()) + "." +
                                     std::to_string(attempt.fetch_add(1)));
        const int descriptor = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            return std::strerror(errno);
        }
        ::close(descriptor);
        ::unlink(probe.c_str());
        return {};
    }
    return "no probe file could be created";
}
