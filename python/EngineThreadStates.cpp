#include "EngineThreadStates.h"

#include <atomic>
#include <thread>
#include <utility>

#include "Forks.h"

namespace velorin_python {

namespace {

// Plain atomics, no mutex, as in CallAdmission.cpp: a child after fork resets them from its fork handler.
// Engine threads inside Python or about to enter it (counted before they look at `pythonClosed`).
std::atomic<std::int64_t> inside{0};
std::atomic<bool> pythonClosed{false};
std::atomic<bool> newEnginesRefused{false};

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

// CPython's C asyncio keeps the running loop of the thread that set or asked for it last as a borrowed
// pointer, keyed by the thread state: with the state kept across callbacks, releasing the loop a callback
// left would leave that pointer to freed memory for the next callback on the thread. Setting no running
// loop through asyncio itself, while the state's data still holds the loop, resets it.
void ForgetRunningLoop(PyObject* data) {
    PyObject* const loop = PyDict_GetItemString(data, "__asyncio_running_event_loop__");
    if (loop == nullptr || loop == Py_None) {
        return;
    }
    PyObject* const asyncio = PyImport_GetModule(py::str("_asyncio").ptr());
    if (asyncio == nullptr) {
        PyErr_Clear();
        return;
    }
    PyObject* const done = PyObject_CallMethod(asyncio, "_set_running_loop", "O", Py_None);
    Py_DECREF(asyncio);
    if (done == nullptr) {
        PyErr_WriteUnraisable(nullptr);
    }
    Py_XDECREF(done);
}

bool LeftSomething(const PyThreadState* state) {
    return (state->dict != nullptr && PyDict_GET_SIZE(state->dict) != 0) || state->context != nullptr ||
           state->c_profilefunc != nullptr || state->c_tracefunc != nullptr;
}

// A finalizer run by the release may leave something again (store per-thread data, set a profile
// function); the release repeats for that, up to this many times. What is still left after it goes at the
// end of the thread's next callback, or with the thread.
constexpr int kReleaseRounds = 8;

// What a callback left in its thread's state (threading.local data, context variables' values, profile and
// trace functions, asyncio's running loop) goes at the callback's end, as when each callback had a state
// of its own: finalizers then run inside the callback, where their engine calls are refused as a
// callback's are, and never when the thread ends, which is inside a Shutdown or an exit that may hold a
// lock they take. The version bump keeps context variables from answering with a value cached from the
// released context.
void ReleaseWhatTheCallbackLeft(PyThreadState* state) {
    for (int round = 0; round < kReleaseRounds && LeftSomething(state); ++round) {
        if (state->c_profilefunc != nullptr) {
            PyEval_SetProfile(nullptr, nullptr);
        }
        if (state->c_tracefunc != nullptr) {
            PyEval_SetTrace(nullptr, nullptr);
        }
        if (state->dict != nullptr && PyDict_GET_SIZE(state->dict) != 0) {
            ForgetRunningLoop(state->dict);
            Py_CLEAR(state->dict);
        }
        if (state->context != nullptr) {
            PyObject* const context = std::exchange(state->context, nullptr);
            ++state->context_ver;
            Py_DECREF(context);
        }
    }
}

}  // namespace

EngineThreadInPython::EngineThreadInPython() : process(CurrentProcess()) {
    inside.fetch_add(1);
    if (pythonClosed.load()) {
        inside.fetch_sub(1);
        return;
    }
    PyThreadState* const own = PyGILState_GetThisThreadState();
    KeptState& mine = kept;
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
}

EngineThreadInPython::~EngineThreadInPython() {
    if (how == How::refused) {
        return;
    }
    if (how == How::kept) {
        // Finalizers run here may give up the interpreter lock and ask for it again.
        StayingOnExit([] { ReleaseWhatTheCallbackLeft(PyThreadState_Get()); });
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

void ResetEngineThreadsAfterFork() {
    inside.store(0);
    pythonClosed.store(false);
    newEnginesRefused.store(false);
    // A parent's engine thread waiting for the interpreter lock at the fork left its turn taken.
    turnTaken.store(false);
}

}  // namespace velorin_python
