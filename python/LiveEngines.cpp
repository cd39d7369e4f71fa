#include "LiveEngines.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velorin_python {

namespace {

struct FacadeState {
    std::shared_mutex gate;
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

// Replaces the kept listener; the previous one is released here, with the interpreter lock held.
void KeepListener(const Velorin::Tessalink& facade, py::object listener) {
    py::object previous = std::exchange(StateOf(facade).listener, std::move(listener));
}

void ShutDownLiveEngines() {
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
    EngineCall(facade, [&] { facade.BindListener(listener, eventKinds); });
    KeepListener(facade, std::move(object));
}

void UnbindListener(Velorin::Tessalink& facade) {
    EngineCall(facade, [&] { facade.UnbindListener(); });
    KeepListener(facade, py::object());
}

void SetQueuedMessageKind(Velorin::Tessalink& facade, std::uint32_t eventKinds) {
    EngineCall(facade, [&] { facade.SetQueuedMessageKind(eventKinds); });
    KeepListener(facade, py::object());
}

void Shutdown(Velorin::Tessalink& facade) {
    std::shared_mutex& gate = GateOf(facade);
    {
        py::gil_scoped_release unlocked;
        std::unique_lock lock(gate, std::defer_lock);
        if (!insideListenerCallback) {
            lock.lock();
        } else if (!lock.try_lock()) {
            // Waiting here could wait for this very callback to return.
            throw std::runtime_error(
                "Tessalink::Shutdown Error: cannot shut down from a listener callback while another call on the "
                "same engine is in progress");
        }
        facade.Shutdown();
    }
    KeepListener(facade, py::object());
}

ListenerCallbackScope::ListenerCallbackScope() : outer(std::exchange(insideListenerCallback, true)) {}

ListenerCallbackScope::~ListenerCallbackScope() {
    insideListenerCallback = outer;
}

void ShutDownLiveEnginesAtExit() {
    py::module_::import("atexit").attr("register")(py::cpp_function(&ShutDownLiveEngines));
}

}  // namespace velorin_python
