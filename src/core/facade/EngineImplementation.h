#pragma once

// The state behind one Velorin::Tessalink object.

#include <atomic>
#include <memory>
#include <shared_mutex>

#include "Velorin/TessalinkFacade.h"
#include "config/InternalEngineConfiguration.h"
#include "core/engine/EngineServices.h"

struct Velorin::Tessalink::EngineImplementation {
    EngineImplementation();
    // The configuration goes first, the engine last.
    ~EngineImplementation();
    EngineImplementation(const EngineImplementation&) = delete;
    EngineImplementation& operator=(const EngineImplementation&) = delete;

    Velorin::EngineOperationMode Mode() const { return internalConfiguration->engineOperationMode; }
    // The engine of the other kind raises a runtime error naming the call and the mode.
    ActiveEngineServices& Active(const char* call) const;
    PassiveEngineServices& Passive(const char* call) const;

    std::shared_ptr<DDSEngine> engine;
    std::shared_ptr<InternalEngineConfiguration> internalConfiguration;
    // Used exclusively by the facade; engines may also take it shared for their own work.
    std::shared_mutex engineLock;
    std::atomic<bool> initialized{false};
    std::atomic<bool> running{false};
};

// Modes run by an ActiveEngine; the others (when in range) by a PassiveEngine.
bool IsActiveMode(Velorin::EngineOperationMode mode);
