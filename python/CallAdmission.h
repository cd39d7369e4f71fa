#pragma once

// Every call from Python into the engine is admitted here and counted until it has returned to Python,
// so that interpreter exit can wait for the calls in flight: a thread that takes the interpreter lock
// again once the interpreter is finalising is ended by an unwind that cannot pass the binding's frames
// (std::terminate). Once exit has begun, only the exiting thread is admitted; a call still running when
// exit stops waiting for it never takes the lock again: its thread stays parked for good.
// An object made in another process (inherited through fork, Forks.h) is refused.

#include <chrono>
#include <cstdint>

#include "Bindings.h"
#include "Forks.h"

namespace velorin_python {

enum class Refusal { none, exiting, otherProcess };

// Admits one call for an object made in `owner` (interpreter lock held), or says why it may not run.
Refusal Admit(std::uint64_t owner);
// Ends a call that Admit admitted (interpreter lock held).
void Leave();

// An admitted call for its scope's lifetime; a refusal raises RuntimeError.
class AdmittedCall {
public:
    explicit AdmittedCall(std::uint64_t owner = CurrentProcess());
    ~AdmittedCall();
    AdmittedCall(const AdmittedCall&) = delete;
    AdmittedCall& operator=(const AdmittedCall&) = delete;
};

// The interpreter lock released for the scope's lifetime, inside an admitted call. Taking it back on the
// way out is where a thread that exit no longer waits for stays parked instead.
class Unlocked {
public:
    Unlocked();
    ~Unlocked();
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* const thread;
};

// Keeps the calling thread out of Python for good (it sleeps): a thread that exit no longer waits for.
[[noreturn]] void ParkForever();

// On the exiting thread, lock held: admits no call from other threads from now on, then waits, without
// the lock, until the calls in flight have returned or `deadline` has passed.
void CloseAndAwaitCallsInFlight(std::chrono::steady_clock::time_point deadline);

// In a child after fork (async-signal-safe): the parent's calls in flight do not exist there.
void ResetCallsAfterFork();

}  // namespace velorin_python
