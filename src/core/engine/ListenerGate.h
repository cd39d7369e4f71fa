#pragma once

// Guards the bound listener and its event kinds. Deliveries share the gate; a listener change takes it
// alone. A change that is waiting holds back every new delivery, so a steady stream of samples can
// never starve a bind or unbind (a reader-preferring lock could).
//
// Every sample passes the gate, on as many threads as the engine has workers: a delivery counts
// itself on a line of its own thread's slot and reads whether a change is waiting; the mutex is only
// taken while one waits or runs. A delivery leaves the gate on the thread that entered it.

#include <array>
#include <atomic>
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
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> deliveries{0};
    };
    static constexpr std::size_t kSlots = 16;
    Slot& OwnSlot();
    bool NoDeliveries() const;
    // Leaves the slot and wakes a waiting change, which sees whether deliveries remain.
    void Leave(Slot& slot);

    std::array<Slot, kSlots> slots;
    // Set while a change waits or runs; changed under mutex.
    alignas(64) std::atomic<bool> closed{false};
    mutable std::mutex mutex;
    std::condition_variable readersCondition;
    std::condition_variable writersCondition;
    // Under mutex.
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
