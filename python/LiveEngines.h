#pragma once

// What the module keeps beside every Tessalink object it made: the bound Python listener, held so that
// the engine never calls a destroyed one, and the process the object was made in. Engine calls run
// without the interpreter lock, because the engine's threads take it in every Python listener callback.
// No call here waits for another Python call on the same object: the facade's own call gate lets
// Shutdown stop the engine and wait for the calls in flight, which complete or are refused, so a
// listener callback that calls the engine while Shutdown waits for it is never held up.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Bindings.h"
#include "CallAdmission.h"

namespace velorin_python {

struct FacadeDeleter {
    // Shuts the engine down (through the facade's destructor) without the interpreter lock. An object
    // that may not be called here (made before a fork; let go by another thread once exit has begun,
    // after exit stopped its engine) is left as it is.
    void operator()(Velorin::Tessalink* facade) const;
};
using FacadeHolder = std::unique_ptr<Velorin::Tessalink, FacadeDeleter>;

// A new facade, registered as live until its Python object is destroyed.
FacadeHolder MakeFacade();

// The process the facade was made in (CallAdmission.h).
std::uint64_t OwnerOf(const Velorin::Tessalink& facade);

// Runs one admitted engine call without the interpreter lock. Arguments are converted before and the
// result after, with the lock held.
template <class Call>
decltype(auto) EngineCall(const Velorin::Tessalink& facade, Call&& call) {
    const AdmittedCall admitted(OwnerOf(facade));
    const Unlocked unlocked;
    return call();
}

// Once interpreter exit has begun shutting the engines down, no engine is made, initialised or run any
// more: its listener could soon not be called, nothing might shut it down, and engines that other threads
// go on making would each add their shutdown to exit's time. Raises RuntimeError then.
void RefuseEnginesAfterExit();

// Init and Run: an engine call that refuses as RefuseEnginesAfterExit does.
template <class Call>
void EngineStartCall(const Velorin::Tessalink& facade, Call&& call) {
    RefuseEnginesAfterExit();
    EngineCall(facade, std::forward<Call>(call));
}

// The static engine calls belong to no object: any process may make them.
template <class Call>
decltype(auto) StaticEngineCall(Call&& call) {
    const AdmittedCall admitted;
    const Unlocked unlocked;
    return call();
}

// Binding a listener (or none) keeps that listener's Python object until it is replaced, unbound or
// the engine is shut down; the one it replaces is released only after the engine stopped using it.
void BindListener(Velorin::Tessalink& facade, Velorin::EngineListener* listener, std::uint32_t eventKinds);
void UnbindListener(Velorin::Tessalink& facade);
void SetQueuedMessageKind(Velorin::Tessalink& facade, std::uint32_t eventKinds);
void Shutdown(Velorin::Tessalink& facade);

// A blocking dissection runs on a thread of its own while the caller handles signals: Shutdown (from
// another thread, after Ctrl-C or at interpreter exit) ends it by stopping the engine.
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

// Registers the interpreter-exit hook that shuts down every live engine and waits for the calls in
// flight while Python still runs its threads normally: afterwards an engine thread entering a listener,
// or a call returning to Python, would meet a finalising interpreter. Also tracks forks.
void ShutDownLiveEnginesAtExit();

}  // namespace velorin_python
