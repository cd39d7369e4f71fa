#pragma once

// The state behind one Velorin::Tessalink object.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "Velorin/TessalinkFacade.h"
#include "config/InternalEngineConfiguration.h"
#include "core/engine/EngineServices.h"
#include "core/facade/CallGate.h"
#include "core/facade/FacadeFailures.h"
#include "core/log/EngineLog.h"

struct Velorin::Tessalink::EngineImplementation {
    EngineImplementation();
    // The configuration goes first, the engine last.
    ~EngineImplementation();
    EngineImplementation(const EngineImplementation&) = delete;
    EngineImplementation& operator=(const EngineImplementation&) = delete;

    // Read by calls allowed before Init while Init runs, so kept apart from the configuration Init writes.
    Velorin::EngineOperationMode Mode() const { return mode.load(); }
    // The engine of the other kind raises a runtime error naming the call and the mode.
    ActiveEngineServices& Active(const char* call) const;
    PassiveEngineServices& Passive(const char* call) const;

    // First, so that it goes last: the object logs until it is gone, even at process exit.
    const std::shared_ptr<const void> log = EngineLog::Hold();
    std::shared_ptr<DDSEngine> engine;
    std::shared_ptr<InternalEngineConfiguration> internalConfiguration;
    // The configuration's mode as its last Init (successful or not) left it.
    std::atomic<Velorin::EngineOperationMode> mode;
    // The engine's address, for telling its listener callbacks apart without reading `engine`.
    std::atomic<const void*> engineIdentity{nullptr};
    // Guards the engine's tables: see DDSEngine::engineLock for who takes it how.
    std::shared_mutex engineLock;
    std::atomic<bool> initialized{false};
    std::atomic<bool> running{false};
    // Every call but Shutdown passes it; Shutdown closes it (see CallGate).
    CallGate calls;
    // One Shutdown at a time; a second one returns when the first is done.
    std::mutex shutdownLock;
};

// Runs one facade call with the record's call gate held. A call that would start once Shutdown has
// begun, or that fails while Shutdown stops the engine under it, raises the error of a call on a shut
// down object.
template <typename Work>
decltype(auto) DuringCall(Velorin::Tessalink::EngineImplementation& record, Work&& work) {
    if (!record.calls.Enter()) {
        FailWithoutEngine();
    }
    struct Leave {
        CallGate& gate;
        ~Leave() { gate.Leave(); }
    } const leave{record.calls};
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception&) {
        if (record.calls.Closed()) {
            FailWithoutEngine();
        }
        throw;
    }
}

// Modes run by an ActiveEngine; the others (when in range) by a PassiveEngine.
bool IsActiveMode(Velorin::EngineOperationMode mode);
