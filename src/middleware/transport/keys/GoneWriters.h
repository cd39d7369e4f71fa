#pragma once

// The remote writers a reader stopped matching (removed or lost), as Fast DDS reports them on its own
// threads, until the reader's next take learns of them.

#include <mutex>
#include <utility>
#include <vector>

#include "middleware/sample/SampleInfo.h"

namespace mw {

class GoneWriters {
public:
    void Push(const Guid& writer)
    {
        std::lock_guard lock(mutex_);
        writers_.push_back(writer);
    }
    std::vector<Guid> TakeAll()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(writers_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Guid> writers_;
};

}  // namespace mw
