#pragma once

// What the module keeps beside every Tessalink object it made: the bound Python listener, held so that
// the engine never calls a destroyed one, and a gate that keeps Shutdown from releasing the engine
// while another Python thread is inside a call on the same object (a blocking dissection excepted: it
// lasts as long as its recording, and Shutdown ends it). Engine calls run without the interpreter lock,
// because the engine's threads take it in every Python listener callback.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "Bindings.h"

namespace velorin_python {

struct FacadeDeleter {
    // Shuts the engine down (through the facade's destructor) without the interpreter lock.
    void operator()(Velorin::Tessalink* facade) const;
};
using FacadeHolder = std::unique_ptr<Velorin::Tessalink, FacadeDeleter>;

// A new facade, registered as live until its Python object is destroyed.
FacadeHolder MakeFacade();

std::shared_mutex& GateOf(const Velorin::Tessalink& facade);

// Runs one engine call without the interpreter lock, the facade's gate held shared. Arguments are
// converted before and the result after, with the lock held.
template <class Call>
decltype(auto) EngineCall(const Velorin::Tessalink& facade, Call&& call) {
    std::shared_mutex& gate = GateOf(facade);
    py::gil_scoped_release unlocked;
    std::shared_lock lock(gate);
    return call();
}

// The static engine calls need no object and no gate.
template <class Call>
decltype(auto) StaticEngineCall(Call&& call) {
    py::gil_scoped_release unlocked;
    return call();
}

// Binding a listener (or none) keeps that listener's Python object until it is replaced, unbound or
// the engine is shut down; the one it replaces is released only after the engine stopped using it.
void BindListener(Velorin::Tessalink& facade, Velorin::EngineListener* listener, std::uint32_t eventKinds);
void UnbindListener(Velorin::Tessalink& facade);
void SetQueuedMessageKind(Velorin::Tessalink& facade, std::uint32_t eventKinds);
void Shutdown(Velorin::Tessalink& facade);

// A blocking dissection is not held to the gate: Shutdown (from another thread, after Ctrl-C or at
// interpreter exit) ends it by stopping the engine rather than waiting for the whole recording.
void DissectRecordingFile(Velorin::Tessalink& facade, const std::string& path, bool blocking);

// Marks the current thread as running a Python listener callback for the scope's lifetime.
class ListenerCallbackScope {
public:
    ListenerCallbackScope();
    ~ListenerCallbackScope();
    ListenerCallbackScope(const ListenerCallbackScope&) = delete;
    ListenerCallbackScope& operator=(const ListenerCallbackScope&) = delete;

private:
    bool outer;
};

// Registers the interpreter-exit hook that shuts down every live engine while Python still runs its
// threads normally: afterwards an engine thread entering a listener would meet a finalising interpreter.
void ShutDownLiveEnginesAtExit();

}  // namespace velorin_python
