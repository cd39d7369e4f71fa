#include "core/engine/ListenerGate.h"

#include "core/sync/ThreadSlot.h"

// A delivery writes its slot, then reads `closed`; a change writes `closed`, then reads the slots.
// Both in one total order (seq_cst), so either the delivery sees the change and backs out, or the
// change sees the delivery and waits for it.

ListenerGate::Slot& ListenerGate::OwnSlot() { return slots[ThreadSlot() % kSlots]; }

bool ListenerGate::NoDeliveries() const {
    for (const Slot& slot : slots) {
        if (slot.deliveries.load() != 0) return false;
    }
    return true;
}

void ListenerGate::Leave(Slot& slot) {
    slot.deliveries.fetch_sub(1);
    // The change tests the slots under the mutex, so taking it here orders this notification after
    // that test.
    if (closed.load()) {
        std::lock_guard lock(mutex);
        writersCondition.notify_all();
    }
}

void ListenerGate::LockShared() {
    Slot& slot = OwnSlot();
    for (;;) {
        slot.deliveries.fetch_add(1);
        if (!closed.load()) return;
        Leave(slot);
        std::unique_lock lock(mutex);
        // Safe: a change holds the gate only while it stores the listener; it waits for nothing else.
        readersCondition.wait(lock, [this] { return !closed.load(); });
    }
}

void ListenerGate::UnlockShared() { Leave(OwnSlot()); }

void ListenerGate::LockExclusive() {
    std::unique_lock lock(mutex);
    ++waitingWriters;
    closed.store(true);
    // Safe: only deliveries are waited for, and a callback's own change is refused before it gets
    // here (RefuseInsideDelivery), so no delivery waits for this thread.
    writersCondition.wait(lock, [this] { return !writerActive && NoDeliveries(); });
    --waitingWriters;
    writerActive = true;
}

void ListenerGate::UnlockExclusive() {
    std::lock_guard lock(mutex);
    writerActive = false;
    if (waitingWriters > 0) {
        writersCondition.notify_one();
    } else {
        closed.store(false);
        readersCondition.notify_all();
    }
}

std::int32_t ListenerGate::WaitingWriters() const {
    std::lock_guard lock(mutex);
    return waitingWriters;
}
