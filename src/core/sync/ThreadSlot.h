#pragma once

// A small number per thread, for structures that give each thread a cache line of its own to
// count on (shares of an object, deliveries through a gate).

#include <atomic>
#include <cstddef>

// Different for each thread while there are no more threads than the caller has slots for.
inline std::size_t ThreadSlot() {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
    return slot;
}
