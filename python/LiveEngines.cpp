#include "LiveEngines.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velorin_python {

namespace {

struct FacadeState {
    std::shared_mutex gate;
    // Held from a binding change in the engine until the kept listener matches it, so that concurrent
    // changes cannot leave a bound listener unkept.
    std::mutex binding;
    py::object listener;
};

// Touched only with the interpreter lock held. Never destroyed: it holds Python objects, which must not
// be released after the interpreter has gone.
using Registry = std::unordered_map<const Velorin::Tessalink*, std::unique_ptr<FacadeState>>;

Registry& Live() {
    static auto* registry = new Registry;
    return *registry;
}

FacadeState& StateOf(const Velorin::Tessalink& facade) {
    const auto found = Live().find(&facade);
    if (found == Live().end()) {
        throw std::runtime_error("velorin_tessalink_py: this Tessalink object is not known to the module");
    }
    return *found->second;
}

thread_local bool insideListenerCallback = false;

// Set once the interpreter has begun to exit and its engines are being shut down. A daemon thread whose
// dissection this ends then stays parked: taking the interpreter lock again would unwind it through the
// binding library's frames, which the interpreter's thread exit does not allow for in every build.
std::atomic<bool> interpreterExiting{false};
unsigned long mainThread = 0;

// Waiting for a lock inside a listener callback could wait for this very callback (the other holder
// waiting for the engine's deliveries to end): there the lock is only tried.
template <class Lock>
void LockOrRefuse(Lock& lock, const char* call) {
    if (!insideListenerCallback) {
        lock.lock();
    } else if (!lock.try_lock()) {
        throw std::runtime_error(std::string(call) +
                                 ": cannot run in a listener callback while another call on the same engine is in "
                                 "progress");
    }
}

// Runs a call that changes the bound listener and then keeps `listener` (None: nothing) in place of the
// previous one, which is released only now that the engine no longer uses it.
template <class Gate, class Call>
void ChangeListener(Velorin::Tessalink& facade, const char* name, py::object listener, Call&& call) {
    FacadeState& state = StateOf(facade);
    std::unique_lock binding(state.binding, std::defer_lock);
    {
        py::gil_scoped_release unlocked;
        LockOrRefuse(binding, name);
        Gate gate(state.gate, std::defer_lock);
        LockOrRefuse(gate, name);
        call();
    }
    py::object previous = std::exchange(state.listener, std::move(listener));
}

using SharedGate = std::shared_lock<std::shared_mutex>;
using ExclusiveGate = std::unique_lock<std::shared_mutex>;

void ShutDownLiveEngines() {
    interpreterExiting.store(true);
    // Each facade is held by its Python object for the duration, so another thread dropping its last
    // reference cannot destroy it under us.
    std::vector<py::object> facades;
    for (const auto& entry : Live()) {
        facades.push_back(py::cast(entry.first, py::return_value_policy::reference));
    }
    for (const py::object& object : facades) {
        try {
            Shutdown(object.cast<Velorin::Tessalink&>());
        } catch (const std::exception&) {
            // The engine logged it; the interpreter exits regardless.
        }
    }
}

// How long a blocking dissection's caller waits before it runs Python's signal handlers again.
constexpr std::chrono::milliseconds kSignalSlice{100};

// A blocking dissection running on a thread of its own. Shared with that thread, because its caller may
// be gone first: a daemon thread is ended by the exiting interpreter when it takes the lock again.
struct BlockingRun {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
};

// Waits up to one slice without the interpreter lock; answers whether the run has finished. The lock is
// released and taken back by hand, not by a guard: a thread the exiting interpreter ends is unwound from
// the taking, which a destructor could not let through.
bool AwaitSlice(BlockingRun& run) {
    const bool daemonCandidate = PyThread_get_thread_ident() != mainThread;
    PyThreadState* const thread = PyEval_SaveThread();
    bool done = false;
    {
        std::unique_lock lock(run.mutex);
        done = run.finished.wait_for(lock, kSignalSlice, [&] { return run.done; });
    }
    while (daemonCandidate && interpreterExiting.load()) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
    PyEval_RestoreThread(thread);
    return done;
}

}  // namespace

void FacadeDeleter::operator()(Velorin::Tessalink* facade) const {
    py::object listener;
    const auto found = Live().find(facade);
    if (found != Live().end()) {
        listener = std::move(found->second->listener);
        Live().erase(found);
    }
    {
        py::gil_scoped_release unlocked;
        delete facade;
    }
    // The listener goes last: the engine may call it until its threads have stopped.
}

FacadeHolder MakeFacade() {
    FacadeHolder facade(new Velorin::Tessalink());
    Live().emplace(facade.get(), std::make_unique<FacadeState>());
    return facade;
}

std::shared_mutex& GateOf(const Velorin::Tessalink& facade) {
    return StateOf(facade).gate;
}

void BindListener(Velorin::Tessalink& facade, Velorin::EngineListener* listener, std::uint32_t eventKinds) {
    // The argument came from Python, so its object is registered; the cast finds it.
    py::object object = listener ? py::cast(listener, py::return_value_policy::reference) : py::object();
    ChangeListener<SharedGate>(facade, "Tessalink::BindListener", std::move(object),
                               [&] { facade.BindListener(listener, eventKinds); });
}

void UnbindListener(Velorin::Tessalink& facade) {
    ChangeListener<SharedGate>(facade, "Tessalink::UnbindListener", py::object(), [&] { facade.UnbindListener(); });
}

void SetQueuedMessageKind(Velorin::Tessalink& facade, std::uint32_t eventKinds) {
    ChangeListener<SharedGate>(facade, "Tessalink::SetQueuedMessageKind", py::object(),
                               [&] { facade.SetQueuedMessageKind(eventKinds); });
}

// Exclusive: the engine is released only when no other call on the object is inside it.
void Shutdown(Velorin::Tessalink& facade) {
    ChangeListener<ExclusiveGate>(facade, "Tessalink::Shutdown Error", py::object(), [&] { facade.Shutdown(); });
}

void DissectRecordingFile(Velorin::Tessalink& facade, const std::string& path, bool blocking) {
    // In a listener callback the engine refuses the blocking form itself (it would wait for this thread).
    if (!blocking || insideListenerCallback) {
        EngineCall(facade, [&] { facade.DissectRecordingFile(path, blocking); });
        return;
    }
    StateOf(facade);
    auto run = std::make_shared<BlockingRun>();
    std::thread([run, &facade, path] {
        try {
            facade.DissectRecordingFile(path, true);
        } catch (...) {
            run->failure = std::current_exception();
        }
        const std::lock_guard lock(run->mutex);
        run->done = true;
        run->finished.notify_all();
    }).detach();
    while (!AwaitSlice(*run)) {
        if (PyErr_CheckSignals() != 0) {
            // A handler raised (Ctrl-C: KeyboardInterrupt). Stopping the engine ends the run.
            py::error_already_set interrupted;
            try {
                Shutdown(facade);
            } catch (const std::exception&) {
                // The engine logged it; the interruption is what the caller gets.
            }
            while (!AwaitSlice(*run)) {
            }
            throw interrupted;
        }
    }
    // Taken out of the shared state, the exception is freed on this thread, not on the run's thread when
    // that one lets the state go last.
    if (std::exception_ptr failure = std::exchange(run->failure, nullptr)) {
        std::rethrow_exception(failure);
    }
}

ListenerCallbackScope::ListenerCallbackScope() : outer(std::exchange(insideListenerCallback, true)) {}

ListenerCallbackScope::~ListenerCallbackScope() {
    insideListenerCallback = outer;
}

void ShutDownLiveEnginesAtExit() {
    mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    py::module_::import("atexit").attr("register")(py::cpp_function(&ShutDownLiveEngines));
}

}  // namespace velorin_python
