#include "EngineThreadStates.h"

#include <atomic>
#include <thread>
#include <utility>

#include "CallbackLeftovers.h"
#include "Forks.h"
#include "LeftoverFinalizer.h"

namespace velorin_python {

namespace {

// Plain atomics, no mutex, as in CallAdmission.cpp: a child after fork resets them from its fork handler.
// Engine threads inside Python or about to enter it (counted before they look at `pythonClosed`).
std::atomic<std::int64_t> inside{0};
std::atomic<bool> pythonClosed{false};
std::atomic<bool> newEnginesRefused{false};
std::atomic<bool> callbacksStopped{false};
// Set from the moment exit stops callbacks until the engines' shutdowns are under way: an engine thread whose
// callback was refused waits there meanwhile, instead of dissecting on and taking the processors from the
// threads exit makes. An atomic's wait keeps no state a forked child could inherit half changed.
std::atomic<int> stoppedHeld{0};

void HoldWhileStopping() {
    while (stoppedHeld.load() != 0) {
        stoppedHeld.wait(1);
    }
}

constexpr std::chrono::milliseconds kExitPoll{1};

// Set while an engine thread that took its turn runs a callback. Callbacks are often shorter than the
// wake-up of a thread asleep on the interpreter lock, so the next engine thread spins briefly for the turn
// before it asks for the lock; past the bound it waits for the lock as usual. Nothing waits for the turn
// longer than that: the interpreter lock alone keeps callbacks apart.
std::atomic<bool> turnTaken{false};
constexpr std::chrono::microseconds kTurnSpin{50};

bool TakeTurn() {
    if (!turnTaken.exchange(true, std::memory_order_acquire)) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + kTurnSpin;
    do {
        if (!turnTaken.load(std::memory_order_relaxed) && !turnTaken.exchange(true, std::memory_order_acquire)) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// The state this thread keeps, deleted with the lock held when the thread ends (its thread-local storage
// is destroyed), unless exit has closed Python to engine threads: finalisation then frees it.
struct KeptState {
    PyThreadState* state = nullptr;
    std::uint64_t process = 0;

    ~KeptState() {
        if (state == nullptr || process != CurrentProcess()) {
            return;
        }
        inside.fetch_add(1);
        if (!pythonClosed.load()) {
            StayingOnExit([this] {
                PyEval_RestoreThread(state);
                // The release that balances the first callback's ensure: clears and deletes the state, then
                // lets the lock go.
                PyGILState_Release(PyGILState_UNLOCKED);
            });
        }
        inside.fetch_sub(1);
    }
};

thread_local KeptState kept;

}  // namespace

EngineThreadInPython::EngineThreadInPython() : process(CurrentProcess()) {
    inside.fetch_add(1);
    PyThreadState* const own = PyGILState_GetThisThreadState();
    KeptState& mine = kept;
    if (pythonClosed.load() || callbacksStopped.load()) {
        inside.fetch_sub(1);
        // Only an engine thread waits: a thread with a Python state of its own may be the one exit runs on.
        if (own == mine.state) {
            HoldWhileStopping();
        }
        return;
    }
    if (own == nullptr && mine.state == nullptr) {
        // The first callback on this thread: the state made here stays until the thread ends.
        turn = TakeTurn();
        StayingOnExit([] { return PyGILState_Ensure(); });
        mine.state = PyGILState_GetThisThreadState();
        mine.process = process;
        how = How::kept;
    } else if (own == mine.state && mine.process == process && py::detail::get_thread_state_unchecked() != own) {
        turn = TakeTurn();
        StayingOnExit([own] { PyEval_RestoreThread(own); });
        how = How::kept;
    } else {
        foreign.emplace();
        how = How::foreign;
    }
    // Exit may have stopped callbacks while this thread waited for the lock.
    if (callbacksStopped.load()) {
        const bool engineThread = how == How::kept;
        LeavePython();
        how = How::refused;
        if (engineThread) {
            HoldWhileStopping();
        }
    }
}

EngineThreadInPython::~EngineThreadInPython() {
    if (how == How::refused) {
        return;
    }
    bool finalizerBehind = false;
    if (how == How::kept) {
        // What the callback left goes with it: its finalizers run here, where their engine calls are refused
        // as the callback's are, never when the thread ends (inside a Shutdown or an exit that joins it and
        // may hold a lock they take). They may give up the interpreter lock and ask for it again.
        finalizerBehind = StayingOnExit([] { return ReleaseWhatTheCallbackLeft(PyThreadState_Get()); });
    }
    LeavePython();
    if (finalizerBehind) {
        AwaitLeftoverFinalizer();
    }
}

void EngineThreadInPython::LeavePython() {
    if (how == How::kept) {
        PyEval_SaveThread();
        if (turn) {
            turnTaken.store(false, std::memory_order_release);
        }
    } else {
        foreign.reset();
    }
    // A callback that forked: the child's count started afresh without it.
    if (process == CurrentProcess()) {
        inside.fetch_sub(1);
    }
}

void CloseEngineThreadsToPython(std::chrono::steady_clock::time_point deadline) {
    pythonClosed.store(true);
    const py::gil_scoped_release unlocked;
    while (inside.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kExitPoll);
    }
}

bool EngineThreadsClosedToPython() {
    return pythonClosed.load();
}

void RefuseNewEngines() {
    newEnginesRefused.store(true);
}

bool NewEnginesRefused() {
    return newEnginesRefused.load();
}

void StopCallbacks() {
    stoppedHeld.store(1);
    callbacksStopped.store(true);
}

void LetStoppedCallbacksGo() {
    stoppedHeld.store(0);
    stoppedHeld.notify_all();
}

void ResetEngineThreadsAfterFork() {
    inside.store(0);
    pythonClosed.store(false);
    newEnginesRefused.store(false);
    callbacksStopped.store(false);
    stoppedHeld.store(0);
    // A parent's engine thread waiting for the interpreter lock at the fork left its turn taken.
    turnTaken.store(false);
}

}  // namespace velorin_python
