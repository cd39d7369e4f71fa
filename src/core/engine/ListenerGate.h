#pragma once

// Guards the bound listener and its event kinds. Deliveries share the gate; a listener change takes it
// alone. A change that is waiting holds back every new delivery, so a steady stream of samples can
// never starve a bind or unbind (a reader-preferring lock could).

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ListenerGate {
public:
    ListenerGate() = default;
    ListenerGate(const ListenerGate&) = delete;
    ListenerGate& operator=(const ListenerGate&) = delete;

    void LockShared();
    void UnlockShared();
    void LockExclusive();
    void UnlockExclusive();

    // Listener changes waiting for the gate; lets a test see that a change is queued.
    std::int32_t WaitingWriters() const;

private:
    mutable std::mutex mutex;
    std::condition_variable readersCondition;
    std::condition_variable writersCondition;
    std::int32_t activeReaders = 0;
    std::int32_t waitingWriters = 0;
    bool writerActive = false;
};

// Holds the gate shared for one delivery.
class SharedGateHold {
public:
    explicit SharedGateHold(ListenerGate& listenerGate) : gate(listenerGate) { gate.LockShared(); }
    ~SharedGateHold() { gate.UnlockShared(); }
    SharedGateHold(const SharedGateHold&) = delete;
    SharedGateHold& operator=(const SharedGateHold&) = delete;

private:
    ListenerGate& gate;
};

// Holds the gate alone for one listener change.
class ExclusiveGateHold {
public:
    explicit ExclusiveGateHold(ListenerGate& listenerGate) : gate(listenerGate) { gate.LockExclusive(); }
    ~ExclusiveGateHold() { gate.UnlockExclusive(); }
    ExclusiveGateHold(const ExclusiveGateHold&) = delete;
    ExclusiveGateHold& operator=(const ExclusiveGateHold&) = delete;

private:
    ListenerGate& gate;
};
