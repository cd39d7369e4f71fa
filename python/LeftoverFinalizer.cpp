#include "LeftoverFinalizer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "CallAdmission.h"
#include "CallbackLeftovers.h"
#include "EngineThreadStates.h"
#include "Forks.h"

namespace velorin_python {

namespace {

// Objects queued from which a callback handing more over lets the thread catch up, and how long it waits
// for that at most.
constexpr Py_ssize_t kBehind = 256;
constexpr std::chrono::milliseconds kCatchUpWait{10};

// One per process: a child after fork makes its own (the parent's thread is not there, and the mutex may
// have been held by another of the parent's threads). Never destroyed, as it holds Python objects.
struct Finalizer {
    const std::uint64_t process = CurrentProcess();
    std::mutex mutex;
    // The thread waits on `work` for `pending` (or for more to release in its own state); callbacks that
    // found it behind wait on `taken` for `takes` to change.
    std::condition_variable work;
    std::condition_variable taken;
    bool pending = false;
    std::uint64_t takes = 0;
    // Also read by the thread under the mutex while it waits, and by waiting callbacks.
    std::atomic<bool> stopped{false};
    // With the interpreter lock held: what callbacks handed over, and the batch the thread finalizes (its
    // items before `next` are done).
    PyObject* queue = nullptr;
    PyObject* inHand = nullptr;
    Py_ssize_t next = 0;
    // What could not go to a thread (none could be made), kept alive and counted at exit.
    PyObject* dropped = nullptr;
    bool threaded = false;
};

// With the interpreter lock held.
Finalizer* current = nullptr;
// The finalizer a callback found behind, waited for once the callback has left Python.
thread_local Finalizer* behind = nullptr;
thread_local std::uint64_t takesSeen = 0;

Py_ssize_t Unfinalized(const Finalizer& finalizer) {
    Py_ssize_t count = finalizer.queue != nullptr ? PyList_GET_SIZE(finalizer.queue) : 0;
    if (finalizer.inHand != nullptr) {
        count += PyList_GET_SIZE(finalizer.inHand) - finalizer.next;
    }
    return count;
}

void Warn(const char* text) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, text, 1) != 0) {
        PyErr_WriteUnraisable(nullptr);
    }
}

// Finalizes the batch in hand, one object after another, until exit stops the thread.
void FinalizeInHand(Finalizer& finalizer) {
    while (!finalizer.stopped.load() && finalizer.next < PyList_GET_SIZE(finalizer.inHand)) {
        PyObject* const object = PyList_GET_ITEM(finalizer.inHand, finalizer.next);
        Py_INCREF(Py_None);
        PyList_SET_ITEM(finalizer.inHand, finalizer.next, Py_None);
        ++finalizer.next;
        Py_DECREF(object);
    }
    if (!finalizer.stopped.load()) {
        Py_CLEAR(finalizer.inHand);
        finalizer.next = 0;
    }
}

// Takes the queue as the batch in hand (lock held); false when there is nothing to take.
bool TakeQueue(Finalizer& finalizer) {
    if (PyList_GET_SIZE(finalizer.queue) == 0) {
        return false;
    }
    PyObject* const fresh = PyList_New(0);
    if (fresh == nullptr) {
        PyErr_Clear();
        return false;
    }
    finalizer.inHand = std::exchange(finalizer.queue, fresh);
    finalizer.next = 0;
    {
        const std::lock_guard lock(finalizer.mutex);
        ++finalizer.takes;
    }
    finalizer.taken.notify_all();
    return true;
}

// The thread: takes the interpreter lock only to finalize, never once exit has stopped it, and then stays
// out of Python for good (its thread state goes with the interpreter).
void Run(Finalizer& finalizer) {
    StayingOnExit([] { return PyGILState_Ensure(); });
    PyThreadState* const own = PyThreadState_Get();
    for (;;) {
        if (finalizer.process != CurrentProcess()) {
            // A child a finalizer forked: the parent's finalizer is not this process's to run; the thread
            // ends as a Python thread that forked would.
            PyEval_SaveThread();
            return;
        }
        bool more = false;
        if (!finalizer.stopped.load()) {
            StayingOnExit([&] {
                if (TakeQueue(finalizer)) {
                    FinalizeInHand(finalizer);
                }
                // What the finalizers stored in this thread's state, released in rounds as a callback's is;
                // what is left after them waits for the next pass, after others had their turn.
                for (int round = 0; round < kReleaseRounds && LeftSomething(own) && !finalizer.stopped.load();
                     ++round) {
                    ReleaseOnce(own, nullptr);
                }
                if (PyErr_Occurred() != nullptr) {
                    PyErr_WriteUnraisable(nullptr);
                }
                more = LeftSomething(own) || PyList_GET_SIZE(finalizer.queue) != 0;
            });
        }
        PyEval_SaveThread();
        {
            std::unique_lock lock(finalizer.mutex);
            finalizer.work.wait(lock, [&] { return finalizer.pending || more || finalizer.stopped.load(); });
            finalizer.pending = false;
        }
        if (finalizer.stopped.load()) {
            ParkForever();
        }
        StayingOnExit([own] { PyEval_RestoreThread(own); });
    }
}

// This process's finalizer, made with its thread at the first call in each process; null when the queue
// cannot be made.
Finalizer* CurrentFinalizer() {
    if (current != nullptr && current->process == CurrentProcess()) {
        return current;
    }
    auto* const made = new Finalizer;
    // A child after fork takes over what the parent had not finalized yet, as it does the rest of the
    // parent's objects.
    made->queue = current != nullptr ? std::exchange(current->queue, nullptr) : PyList_New(0);
    made->dropped = PyList_New(0);
    if (made->queue == nullptr || made->dropped == nullptr) {
        PyErr_Clear();
        Py_CLEAR(made->queue);
        Py_CLEAR(made->dropped);
        delete made;
        return nullptr;
    }
    if (current != nullptr && current->inHand != nullptr) {
        for (Py_ssize_t i = current->next; i < PyList_GET_SIZE(current->inHand); ++i) {
            if (PyList_Append(made->queue, PyList_GET_ITEM(current->inHand, i)) != 0) {
                PyErr_Clear();
                break;
            }
        }
        Py_CLEAR(current->inHand);
    }
    current = made;
    return made;
}

// Without a thread (none could be made; tried again at the next hand-over), what callbacks leave past the
// rounds is dropped and counted at exit.
bool Threaded(Finalizer& finalizer) {
    if (!finalizer.threaded) {
        try {
            std::thread([&finalizer] { Run(finalizer); }).detach();
            finalizer.threaded = true;
        } catch (const std::system_error&) {
        }
    }
    return finalizer.threaded;
}

}  // namespace

bool FinalizeLater(PyThreadState* state) {
    static std::uint64_t warnedIn = 0;
    if (std::exchange(warnedIn, CurrentProcess()) != CurrentProcess()) {
        // The warning may run Python code that leaves something too: it goes first.
        Warn("velorin_tessalink_py: a listener callback left per-thread data whose finalizers store more per-thread "
             "data again and again; what is left after 8 rounds of release is finalized later, on a thread of the "
             "module's own (warned once)");
    }
    Finalizer* const finalizer = CurrentFinalizer();
    if (finalizer == nullptr) {
        // Out of memory: finalized here, as within the rounds.
        ReleaseOnce(state, nullptr);
        return false;
    }
    if (finalizer->stopped.load() || !Threaded(*finalizer)) {
        ReleaseOnce(state, finalizer->dropped);
        return false;
    }
    ReleaseOnce(state, finalizer->queue);
    const bool late = PyList_GET_SIZE(finalizer->queue) >= kBehind;
    {
        const std::lock_guard lock(finalizer->mutex);
        finalizer->pending = true;
        takesSeen = finalizer->takes;
    }
    finalizer->work.notify_one();
    behind = late ? finalizer : nullptr;
    return late;
}

void AwaitLeftoverFinalizer() {
    Finalizer* const finalizer = std::exchange(behind, nullptr);
    if (finalizer == nullptr) {
        return;
    }
    std::unique_lock lock(finalizer->mutex);
    finalizer->taken.wait_for(lock, kCatchUpWait,
                              [&] { return finalizer->takes != takesSeen || finalizer->stopped.load(); });
}

void StopFinalizingLeftovers() {
    if (current == nullptr || current->process != CurrentProcess()) {
        return;
    }
    {
        const std::lock_guard lock(current->mutex);
        current->stopped.store(true);
    }
    current->work.notify_all();
    current->taken.notify_all();
    const Py_ssize_t count = Unfinalized(*current) + PyList_GET_SIZE(current->dropped);
    if (count > 0) {
        const std::string text = "velorin_tessalink_py: the interpreter is exiting: " + std::to_string(count) +
                                 " objects that listener callbacks left behind were not finalized; they are dropped "
                                 "(a threading.local value among them still goes with its threading.local object)";
        Warn(text.c_str());
    }
}

}  // namespace velorin_python
