#include "core/facade/CallGate.h"

bool CallGate::Enter() {
    std::lock_guard lock(mutex);
    if (closed) {
        return false;
    }
    ++inFlight;
    return true;
}

void CallGate::Leave() {
    std::lock_guard lock(mutex);
    if (--inFlight == 0) {
        idle.notify_all();
    }
}

void CallGate::Close() {
    std::lock_guard lock(mutex);
    closed = true;
}

void CallGate::Reopen() {
    std::lock_guard lock(mutex);
    closed = false;
}

bool CallGate::Closed() const {
    std::lock_guard lock(mutex);
    return closed;
}

void CallGate::WaitUntilIdle() {
    std::unique_lock lock(mutex);
    // Safe: the engine has stopped, so the calls still inside end without it; none of them needs a
    // lock the waiting Shutdown holds (a callback's Shutdown is refused before it takes any).
    idle.wait(lock, [this] { return inFlight == 0; });
}
