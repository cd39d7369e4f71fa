#pragma once

// An engine thread that calls into Python keeps one Python thread state for its lifetime: made at its
// first callback, deleted when the thread ends. Making and deleting one per callback would cost more
// than the callback (each new state maps and unmaps its own frame stack). What a callback leaves in the
// state is released at that callback's end, not with the state.
// Interpreter exit closes Python to engine threads: from then on no callback enters it and no kept
// state is touched again (finalisation frees them). A child after fork never uses a state kept by one of
// the parent's threads.

#include <chrono>
#include <cstdint>
#include <optional>

#include "Bindings.h"
#include "CallAdmission.h"

namespace velorin_python {

// The interpreter lock, held for the scope's lifetime by an engine thread with its kept thread state.
// A thread that has a Python thread state of its own (a Python thread calling the engine, a callback
// nested in another) takes the lock as any foreign call does. Refused (false) once exit has stopped
// callbacks (StopCallbacks) or closed Python to engine threads.
class EngineThreadInPython {
public:
    EngineThreadInPython();
    ~EngineThreadInPython();
    EngineThreadInPython(const EngineThreadInPython&) = delete;
    EngineThreadInPython& operator=(const EngineThreadInPython&) = delete;

    explicit operator bool() const { return how != How::refused; }
    // Whether this is an engine thread with its kept state (not a thread that has a Python state of its
    // own, where the call came from Python).
    bool Kept() const { return how == How::kept; }

private:
    // Gives the lock back and ends the count of this thread as inside Python.
    void LeavePython();

    enum class How { refused, kept, foreign };
    How how = How::refused;
    bool turn = false;
    const std::uint64_t process;
    std::optional<py::gil_scoped_acquire> foreign;
};

// At interpreter exit, on the exiting thread with the lock held and the engines stopped: no engine
// thread enters Python from now on; waits, without the lock, until `deadline` for those inside to leave.
void CloseEngineThreadsToPython(std::chrono::steady_clock::time_point deadline);

// Whether exit has closed Python to engine threads: an engine made from then on could not call its
// listener.
bool EngineThreadsClosedToPython();

// At the start of interpreter exit, before it shuts the engines down: from now on no engine is made,
// initialised or run (NewEnginesRefused), so that exit stops the engines alive when it began and those
// whose start was under way, not also every engine other threads go on making while it does.
void RefuseNewEngines();
bool NewEnginesRefused();

// Runs `enter`, a call into Python that may take the interpreter lock or give it up and take it back.
// CPython ends a thread that asks for the lock once the interpreter is being finalised by unwinding it
// (pthread_exit), through frames of ours and of the engine that cannot be unwound safely at that point:
// an engine thread that exit stopped waiting for stays parked there for good instead, and the process
// ends with the program's status. Nothing between `enter` and this frame may release Python objects.
// Caught as any exception: the unwind carries no object to bind (abi::__forced_unwind), and the C calls
// `enter` makes throw nothing else.
template <class Enter>
decltype(auto) StayingOnExit(Enter&& enter) {
    try {
        return enter();
    } catch (...) {
        if (!EngineThreadsClosedToPython()) {
            throw;
        }
        ParkForever();
    }
}

// First thing in the interpreter's exit hook, before it lets go of the interpreter lock: from now on no
// listener callback starts, on any engine (one already waiting for the lock gives it back unrun), so that
// no engine's shutdown waits for callbacks that started while exit was shutting engines down, and none
// competes with exit for the lock. An engine thread whose callback is refused waits, without the lock, until
// LetStoppedCallbacksGo.
void StopCallbacks();

// Once the engines' shutdowns are under way: engine threads whose callbacks exit refused go on (to be stopped
// by their engine's shutdown).
void LetStoppedCallbacksGo();

// In a child after fork (async-signal-safe): the parent's threads are not inside Python there.
void ResetEngineThreadsAfterFork();

}  // namespace velorin_python
