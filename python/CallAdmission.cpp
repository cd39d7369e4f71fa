#include "CallAdmission.h"

#include <atomic>
#include <stdexcept>
#include <thread>

namespace velorin_python {

namespace {

// Plain atomics, no mutex: a child after fork resets them from its fork handler, where a mutex held by
// one of the parent's threads would stay locked for good.
// Admitted calls that have not returned to Python yet.
std::atomic<std::int64_t> inFlight{0};
// Threads that left an unlocked section and are taking the interpreter lock back.
std::atomic<std::int64_t> retaking{0};
std::atomic<bool> closed{false};
std::atomic<unsigned long> exitingThread{0};
// Set when exit stopped waiting for the calls in flight: finalisation may follow at any moment.
std::atomic<bool> abandoned{false};

constexpr std::chrono::milliseconds kPoll{1};

bool OnExitingThread() {
    return closed.load() && PyThread_get_thread_ident() == exitingThread.load();
}

}  // namespace

void ParkForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Both this and the closing run with the interpreter lock held, so no call slips in between the exiting
// thread's close and its count of the calls in flight.
Refusal Admit(std::uint64_t owner) {
    if (owner != CurrentProcess()) {
        return Refusal::otherProcess;
    }
    if (closed.load() && !OnExitingThread()) {
        return Refusal::exiting;
    }
    inFlight.fetch_add(1);
    return Refusal::none;
}

void Leave() {
    inFlight.fetch_sub(1);
}

AdmittedCall::AdmittedCall(std::uint64_t owner) {
    switch (Admit(owner)) {
    case Refusal::none:
        return;
    case Refusal::exiting:
        throw std::runtime_error("velorin_tessalink_py: the interpreter is exiting: no engine call starts any more");
    case Refusal::otherProcess:
        throw std::runtime_error(
            "velorin_tessalink_py: this engine belongs to the parent process: a Tessalink object inherited through "
            "fork cannot be used in the child; create a new one there");
    }
}

AdmittedCall::~AdmittedCall() {
    Leave();
}

Unlocked::Unlocked() : thread(PyEval_SaveThread()) {}

// The count comes before the look at `abandoned`, and the exiting thread sets `abandoned` before it
// counts: either this thread parks, or exit waits until it holds the lock again. Taking the interpreter
// lock waits for no lock of ours: this thread holds none here.
Unlocked::~Unlocked() {
    retaking.fetch_add(1);
    if (abandoned.load() && !OnExitingThread()) {
        retaking.fetch_sub(1);
        ParkForever();
    }
    PyEval_RestoreThread(thread);
    retaking.fetch_sub(1);
}

void CloseAndAwaitCallsInFlight(std::chrono::steady_clock::time_point deadline) {
    exitingThread.store(PyThread_get_thread_ident());
    closed.store(true);
    // Polled, briefly and once per process: a condition variable could not be reset in a forked child.
    // The interpreter lock is released, which the calls need to return to Python.
    const Unlocked unlocked;
    while (inFlight.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
    }
    if (inFlight.load() > 0) {
        abandoned.store(true);
        while (retaking.load() > 0) {
            std::this_thread::sleep_for(kPoll);
        }
    }
}

void ResetCallsAfterFork() {
    inFlight.store(0);
    retaking.store(0);
    closed.store(false);
    abandoned.store(false);
    exitingThread.store(0);
}

}  // namespace velorin_python
