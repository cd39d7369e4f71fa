#pragma once

// The DDS-SQL filter a content-filtered topic's readers apply, replaceable while they receive: a
// receive thread keeps the filter it started a sample with.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "middleware/transport/filter/SqlFilter.h"

namespace mw {

class FilterSlot {
public:
    explicit FilterSlot(std::shared_ptr<const SqlFilter> filter) : filter_(std::move(filter)) {}

    std::shared_ptr<const SqlFilter> Current() const
    {
        std::lock_guard lock(mutex_);
        return filter_;
    }
    void Replace(std::shared_ptr<const SqlFilter> filter)
    {
        std::lock_guard lock(mutex_);
        filter_ = std::move(filter);
    }
    // Whether a serialized sample (encapsulation header included) passes. A sample the codec cannot read
    // passes: the reader's own dissection reports it.
    bool Accepts(std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const SqlFilter> filter_;
};

}  // namespace mw
