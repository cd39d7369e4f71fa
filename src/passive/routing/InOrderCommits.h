#pragma once

// Items numbered in the order they must take effect, completed on any thread and in any order,
// are committed one at a time in number order, without any thread waiting for another: the thread
// that completes the next item in order commits it, with every item completed after it that is
// already waiting; a thread whose item is not next leaves it waiting and returns. An item may stand
// for several consecutive numbers (a run of records taken at once).
//
// Whoever holds the commit turn and has committed also runs `idle` once it has run out of waiting
// items, still holding the turn, so that the commit and idle callbacks never run at the same time.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/sync/AdaptiveMutex.h"

template <class Item>
class InOrderCommits {
public:
    using Commit = std::function<void(Item&)>;
    using Idle = std::function<void()>;

    InOrderCommits(Commit commitItem, Idle onIdle) : commit(std::move(commitItem)), idle(std::move(onIdle)) {}
    InOrderCommits(const InOrderCommits&) = delete;
    InOrderCommits& operator=(const InOrderCommits&) = delete;

    // The item of the `count` numbers from `first`: every number from 0 up is completed exactly
    // once, or the items after it wait for ever. The callbacks must not raise.
    void Complete(std::uint64_t first, std::uint64_t count, Item item) {
        std::unique_lock guard(lock);
        while (first + count - next > slots.size()) Grow();
        for (std::uint64_t number = first; number < first + count; ++number) SlotOf(number).done = true;
        SlotOf(first).item = std::move(item);
        if (committing) return;
        committing = true;
        bool committed = false;
        for (;;) {
            for (; SlotOf(next).done; ++next) {
                Slot& slot = SlotOf(next);
                if (slot.item) ready.push_back(std::move(*slot.item));
                slot.item.reset();
                slot.done = false;
            }
            if (!ready.empty()) {
                guard.unlock();
                for (Item& current : ready) commit(current);
                ready.clear();  // not under the lock: an item may own much
                guard.lock();
                committed = true;
                continue;
            }
            if (!committed) break;
            // Items that become next while idle runs are still this thread's to commit: the
            // threads that completed them saw the turn taken and left them.
            guard.unlock();
            idle();
            guard.lock();
            committed = false;
        }
        committing = false;
    }

private:
    struct Slot {
        bool done = false;
        std::optional<Item> item;  // on the first number of an item
    };

    // Numbers wait in a ring that only grows (to the most numbers under way at once), so that
    // completing an item allocates nothing.
    Slot& SlotOf(std::uint64_t number) { return slots[number & (slots.size() - 1)]; }
    void Grow() {
        std::vector<Slot> larger(slots.size() * 2);
        for (std::uint64_t number = next; number < next + slots.size(); ++number) {
            larger[number & (larger.size() - 1)] = std::move(SlotOf(number));
        }
        slots.swap(larger);
    }

    Commit commit;
    Idle idle;
    AdaptiveMutex lock;
    std::vector<Slot> slots = std::vector<Slot>(64);  // a power of two
    std::uint64_t next = 0;
    bool committing = false;
    std::vector<Item> ready;  // only the thread holding the turn uses it
};
