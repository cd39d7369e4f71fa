#include "core/engine/ListenerGate.h"

void ListenerGate::LockShared() {
    std::unique_lock lock(mutex);
    readersCondition.wait(lock, [this] { return !writerActive && waitingWriters == 0; });
    ++activeReaders;
}

void ListenerGate::UnlockShared() {
    std::lock_guard lock(mutex);
    --activeReaders;
    if (activeReaders == 0 && waitingWriters > 0) {
        writersCondition.notify_one();
    }
}

void ListenerGate::LockExclusive() {
    std::unique_lock lock(mutex);
    ++waitingWriters;
    writersCondition.wait(lock, [this] { return !writerActive && activeReaders == 0; });
    --waitingWriters;
    writerActive = true;
}

void ListenerGate::UnlockExclusive() {
    std::lock_guard lock(mutex);
    writerActive = false;
    if (waitingWriters > 0) {
        writersCondition.notify_one();
    } else {
        readersCondition.notify_all();
    }
}

std::int32_t ListenerGate::WaitingWriters() const {
    std::lock_guard lock(mutex);
    return waitingWriters;
}
