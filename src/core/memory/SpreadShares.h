#pragma once

// Shares of one object that many threads take and drop at a high rate: every sample holds the
// column list and the configuration of its type. Copying one shared_ptr writes its reference count
// for every share, so with several workers that cache line moves between their cores for every
// sample. Here a thread takes its shares from one of several holders, each with a count of its
// own on a line of its own; a share keeps the object alive all the same.

#include <array>
#include <cstddef>
#include <memory>

#include "core/sync/ThreadSlot.h"

namespace memory {

template <class T>
class SpreadShares {
public:
    SpreadShares() = default;
    explicit SpreadShares(const std::shared_ptr<T>& object) {
        if (!object) return;
        for (auto& holder : holders) holder = std::make_shared<Holder>(Holder{object});
    }

    // A share of the object (empty for none), counted on the calling thread's holder.
    std::shared_ptr<T> Share() const {
        const std::shared_ptr<Holder>& holder = holders[ThreadSlot() % kHolders];
        if (!holder) return {};
        return std::shared_ptr<T>(holder, holder->object.get());
    }

private:
    static constexpr std::size_t kHolders = 16;
    struct alignas(64) Holder {
        std::shared_ptr<T> object;
    };
    std::array<std::shared_ptr<Holder>, kHolders> holders;
};

}  // namespace memory
