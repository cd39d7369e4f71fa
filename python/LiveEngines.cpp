#include "LiveEngines.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "EngineThreadStates.h"
#include "LeftoverFinalizer.h"

namespace velorin_python {

namespace {

struct FacadeState {
    // Held from a binding change in the engine until the kept listener matches it, so that concurrent
    // changes cannot leave a bound listener unkept.
    std::mutex binding;
    py::object listener;
    const std::uint64_t owner = CurrentProcess();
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
// previous one, which is released only now that the engine no longer uses it. `binding` stays held while
// the engine waits for its deliveries to end (Shutdown: for its workers to stop); that is safe because
// no delivery waits for it: a listener callback only tries it. The previous listener goes once `binding`
// is let go too: its finalizer may call the engine (Shutdown, another binding) like any code.
template <class Call>
void ChangeListener(Velorin::Tessalink& facade, const char* name, py::object listener, Call&& call) {
    FacadeState& state = StateOf(facade);
    const AdmittedCall admitted(state.owner);
    py::object previous;
    std::unique_lock binding(state.binding, std::defer_lock);
    {
        const Unlocked unlocked;
        LockOrRefuse(binding, name);
        call();
    }
    previous = std::exchange(state.listener, std::move(listener));
    binding.unlock();
}

// Shuts one engine down as Shutdown does, on a thread without the interpreter lock; the listener it lets
// go stays kept until the caller releases it.
void ShutDownUnlocked(Velorin::Tessalink& facade, FacadeState& state) {
    try {
        const std::lock_guard binding(state.binding);
        facade.Shutdown();
    } catch (const std::exception&) {
        // The engine logged it; the interpreter exits regardless.
    }
}

using LiveEngine = std::pair<Velorin::Tessalink*, FacadeState*>;

// Shuts the engines down together, each on a thread of its own; callbacks have stopped on all of them at
// once before. One after another, each engine shut down would wait while the others, their callbacks
// stopped, dissect on and take the processors.
void ShutDownTogether(const std::vector<LiveEngine>& engines) {
    std::mutex mutex;
    std::condition_variable started;
    bool go = false;
    // Room for all first: once a thread runs, nothing but its own making may fail before it is joined.
    std::vector<std::thread> threads;
    threads.reserve(engines.size());
    std::vector<LiveEngine> unthreaded;
    unthreaded.reserve(engines.size());
    for (const LiveEngine& engine : engines) {
        try {
            threads.emplace_back([&, engine] {
                {
                    std::unique_lock lock(mutex);
                    started.wait(lock, [&] { return go; });
                }
                ShutDownUnlocked(*engine.first, *engine.second);
            });
        } catch (const std::system_error&) {
            unthreaded.push_back(engine);
        }
    }
    {
        const std::lock_guard lock(mutex);
        go = true;
    }
    started.notify_all();
    LetStoppedCallbacksGo();
    for (const LiveEngine& engine : unthreaded) {
        ShutDownUnlocked(*engine.first, *engine.second);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Shuts every engine of this process down (ShutDownTogether). The listeners the engines let go are
// released afterwards, when no lock is held, so that their finalizers may call the engines like any code.
void ShutDownEnginesOfThisProcess() {
    // Each facade is held by its Python object for the duration, so another thread dropping its last
    // reference cannot destroy it under us. Those of a parent process are not ours to stop.
    std::vector<py::object> facades;
    std::vector<LiveEngine> engines;
    for (const auto& [facade, state] : Live()) {
        if (state->owner == CurrentProcess()) {
            facades.push_back(py::cast(facade, py::return_value_policy::reference));
            engines.emplace_back(&facades.back().cast<Velorin::Tessalink&>(), state.get());
        }
    }
    {
        const AdmittedCall admitted;
        const Unlocked unlocked;
        ShutDownTogether(engines);
    }
    std::vector<py::object> listeners;
    for (const LiveEngine& engine : engines) {
        listeners.push_back(std::exchange(engine.second->listener, py::object()));
    }
}

// How long interpreter exit waits in all, once the engines are stopped, for the calls still in flight and
// then for engine threads still inside Python (ending threads delete their states).
constexpr std::chrono::seconds kExitWait{5};

void ShutDownLiveEngines() {
    // First, while this thread holds the interpreter lock: no callback starts from now on (one waiting for
    // the lock gives it back unrun), and nothing callbacks left is finalized any more.
    StopCallbacks();
    struct LetGo {
        ~LetGo() { LetStoppedCallbacksGo(); }
    } const letGo;
    StopFinalizingLeftovers();
    RefuseNewEngines();
    // Stopping the engines first ends blocking dissections, and their callbacks' calls return.
    ShutDownEnginesOfThisProcess();
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    CloseAndAwaitCallsInFlight(deadline);
    // An engine whose Init was in flight during the first pass is running now.
    ShutDownEnginesOfThisProcess();
    CloseEngineThreadsToPython(deadline);
    SkipInheritedExitHandlers();
}

// How long a blocking dissection's caller waits before it runs Python's signal handlers again.
constexpr std::chrono::milliseconds kSignalSlice{100};

// A blocking dissection running on a thread of its own. Shared with that thread, which still holds the
// mutex when its caller may already see `done` and return.
struct BlockingRun {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
};

// Waits up to one slice without the interpreter lock; answers whether the run has finished. The run's
// mutex is the only lock held, and the wait releases it.
bool AwaitSlice(BlockingRun& run) {
    const Unlocked unlocked;
    std::unique_lock lock(run.mutex);
    return run.finished.wait_for(lock, kSignalSlice, [&] { return run.done; });
}

}  // namespace

void FacadeDeleter::operator()(Velorin::Tessalink* facade) const {
    py::object listener;
    std::uint64_t owner = CurrentProcess();
    const auto found = Live().find(facade);
    if (found != Live().end()) {
        listener = std::move(found->second->listener);
        owner = found->second->owner;
        Live().erase(found);
        if (owner == CurrentProcess()) {
            CountEngines(-1);
        }
    }
    if (Admit(owner) != Refusal::none) {
        return;
    }
    struct Left {
        ~Left() { Leave(); }
    } const left;
    // The engine's Shutdown waits for its callbacks and calls in flight; this thread holds no lock then.
    const Unlocked unlocked;
    delete facade;
    // The listener goes last: the engine may call it until its threads have stopped.
}

void RefuseEnginesAfterExit() {
    if (NewEnginesRefused()) {
        throw std::runtime_error(
            "velorin_tessalink_py: the interpreter is exiting: its engines are shut down and listener callbacks "
            "can no longer run; no engine can be made or run any more");
    }
}

FacadeHolder MakeFacade() {
    RefuseEnginesAfterExit();
    FacadeHolder facade(new Velorin::Tessalink());
    Live().emplace(facade.get(), std::make_unique<FacadeState>());
    CountEngines(1);
    return facade;
}

std::uint64_t OwnerOf(const Velorin::Tessalink& facade) {
    return StateOf(facade).owner;
}

void BindListener(Velorin::Tessalink& facade, Velorin::EngineListener* listener, std::uint32_t eventKinds) {
    // The argument came from Python, so its object is registered; the cast finds it.
    py::object object = listener ? py::cast(listener, py::return_value_policy::reference) : py::object();
    ChangeListener(facade, "Tessalink::BindListener", std::move(object),
                   [&] { facade.BindListener(listener, eventKinds); });
}

void UnbindListener(Velorin::Tessalink& facade) {
    ChangeListener(facade, "Tessalink::UnbindListener", py::object(), [&] { facade.UnbindListener(); });
}

void SetQueuedMessageKind(Velorin::Tessalink& facade, std::uint32_t eventKinds) {
    ChangeListener(facade, "Tessalink::SetQueuedMessageKind", py::object(),
                   [&] { facade.SetQueuedMessageKind(eventKinds); });
}

// The facade stops the engine, then waits for the calls in flight on other threads; it never waits for
// one of them to leave a lock of ours first.
void Shutdown(Velorin::Tessalink& facade) {
    ChangeListener(facade, "Tessalink::Shutdown Error", py::object(), [&] { facade.Shutdown(); });
}

void DissectRecordingFile(Velorin::Tessalink& facade, const std::string& path, bool blocking) {
    // In a listener callback the engine refuses the blocking form itself (it would wait for this thread).
    if (!blocking || insideListenerCallback) {
        EngineCall(facade, [&] { facade.DissectRecordingFile(path, blocking); });
        return;
    }
    const AdmittedCall admitted(OwnerOf(facade));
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
    TrackForks();
    py::module_::import("atexit").attr("register")(py::cpp_function(&ShutDownLiveEngines));
}

}  // namespace velorin_python
