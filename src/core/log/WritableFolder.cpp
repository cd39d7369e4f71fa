#include "core/log/WritableFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string WhyFolderCannotBeWritten(const std::filesystem::path& folder) {
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        ::close(unnamed);
        return {};
    }
    // Pseudo file systems and some network ones have no unnamed files (EOPNOTSUPP; EISDIR from kernels
    // that predate them); any other answer is the folder's own.
    if (errno != EOPNOTSUPP && errno != EISDIR) {
        return std::strerror(errno);
    }
    // mkostemp draws names until one is free, so a name left by anyone else never stands in the way.
    std::string probe = (folder / ".Velorin.TessalinkLog.probe.XXXXXX").string();
    const int named = ::mkostemp(probe.data(), O_CLOEXEC);
    if (named < 0) {
        return std::strerror(errno);
    }
    ::close(named);
    ::unlink(probe.c_str());
    return {};
}
