// Velorin::Tessalink: construction, Init, Run, listener binding, Shutdown.

#include <stdexcept>
#include <string>

#include "Velorin/TessalinkFacade.h"
#include "core/engine/EngineDB.h"
#include "core/facade/EngineImplementation.h"
#include "core/facade/EngineMakers.h"
#include "core/facade/FacadeFailures.h"
#include "core/facade/FactoryDefaults.h"
#include "core/log/EngineFactory.h"

namespace Velorin {

namespace {

void InitEngine(Tessalink::EngineImplementation& record) {
    if (IsActiveMode(record.Mode())) {
        WrapFailure("ActiveEngine::Init Fatal Error: ", fatal, [&] { record.Active("Init").Init(); });
    } else {
        WrapFailure("PassiveEngine::Init Fatal Error: ", fatal, [&] { record.Passive("Init").Init(); });
    }
}

// Stops what an engine started before its Init failed; the engine takes the engine lock itself.
void TerminateAfterFailedInit(const std::shared_ptr<DDSEngine>& engine) {
    try {
        if (auto* active = dynamic_cast<ActiveEngineServices*>(engine.get())) {
            active->Terminate();
        } else if (auto* passive = dynamic_cast<PassiveEngineServices*>(engine.get())) {
            passive->Terminate();
        }
    } catch (const std::exception& failure) {
        VT_LOG(error, std::string("Velorin::Tessalink::Init error terminating the engine after its failed Init : ") +
                          failure.what());
    }
}

}  // namespace

Tessalink::Tessalink() : implementation(std::make_unique<EngineImplementation>()) {}

Tessalink::Tessalink(Tessalink&& other) noexcept : implementation(std::move(other.implementation)) {}

Tessalink::~Tessalink() {
    try {
        Shutdown();
    } catch (const std::exception&) {
        VT_LOG(debug, ":~Tessalink Exception");
    }
    implementation.reset();
}

Tessalink::EngineImplementation& Tessalink::Record() const {
    if (!implementation || implementation->calls.Closed()) {
        FailWithoutEngine();
    }
    return *implementation;
}

void Tessalink::Init(const EngineConfiguration& configuration) {
    EngineImplementation& record = Record();
    DuringCall(record, [&] {
        RefuseInsideDelivery("Velorin::Tessalink::Init", record.engineIdentity.load());
        std::unique_lock lock(record.engineLock);
        if (record.initialized) {
            LogAndFail(error, "Tessalink Already Initialized");
        }
        EnsureFactoryConfigured();
        {
            // A configuration refused part way keeps the mode it was given.
            const struct PublishMode {
                Tessalink::EngineImplementation& record;
                ~PublishMode() { record.mode = record.internalConfiguration->engineOperationMode; }
            } publishMode{record};
            WrapFailure("Error initializing and verifing engine configuration. ", error,
                        [&] { record.internalConfiguration->Init(configuration); });
        }

        std::shared_ptr<DDSEngine> engine;
        try {
            engine = MakeEngine(record.Mode(), record.internalConfiguration, &record.engineLock);
        } catch (const std::exception& failure) {
            VT_LOG(error, failure.what());
            throw;
        }
        if (!engine) {
            LogAndFail(error, "Velorin::Tessalink::Init no engine was made for operation mode " +
                                  record.internalConfiguration->operationModeName);
        }
        record.engine = engine;
        record.engineIdentity = engine.get();
        try {
            InitEngine(record);
        } catch (const std::exception&) {
            // Nothing the failed engine started may outlive the failure: no participant left in the domain,
            // no pool running into a half-built engine.
            record.engine.reset();
            record.engineIdentity = nullptr;
            lock.unlock();
            TerminateAfterFailedInit(engine);
            throw;
        }
        record.initialized = true;
        VT_LOG(info, "Successfully initialized Velorin-Tessalink in " +
                         record.internalConfiguration->operationModeName + " operation mode");
    });
}

void Tessalink::Run() const {
    EngineImplementation& record = Record();
    DuringCall(record, [&] {
        RefuseInsideDelivery("Velorin::Tessalink::Run", record.engineIdentity.load());
        std::unique_lock lock(record.engineLock);
        if (!record.initialized) {
            LogAndFail(error, "Engine is not initialized");
        }
        if (record.running) {
            VT_LOG(debug, "Engine is already running");
            return;
        }
        const EngineOperationMode mode = record.Mode();
        if (IsActiveMode(mode)) {
            WrapFailure("ActiveEngine::Run Fatal Error: ", fatal, [&] { record.Active("Run").Run(); });
        } else if (mode == EngineOperationMode::PASSIVE_DYNAMIC_MONITORING) {
            WrapFailure("PassiveEngine::Run Fatal Error: ", fatal,
                        [&] { record.Passive("Run").RunNICMonitoring(); });
        }
        record.running = true;
    });
}

// A listener change waits for the deliveries in progress; their callbacks may inject, which takes the
// engine lock shared, so the change holds it shared too (it only keeps the engine from terminating).
void Tessalink::BindListener(EngineListener* listener, std::uint32_t eventKinds) {
    EngineImplementation& record = Record();
    DuringCall(record, [&] {
        WrapFailure("Tessalink::BindListener Fatal Error: ", fatal, [&] {
            RefuseInsideDelivery("Velorin::Tessalink::BindListener", record.engineIdentity.load());
            std::shared_lock lock(record.engineLock);
            if (!record.initialized) {
                LogAndFail(error, "Cannot bind listener if Engine is not initialized");
            }
            record.engine->BindListener(listener, eventKinds);
        });
    });
}

void Tessalink::SetQueuedMessageKind(std::uint32_t eventKinds) {
    BindListener(nullptr, eventKinds);
}

void Tessalink::UnbindListener() {
    VT_LOG(debug, "Velorin::Tessalink::UnbindListener");
    EngineImplementation& record = Record();
    DuringCall(record, [&] {
        WrapFailure("Tessalink::UnbindListener Fatal Error: ", fatal, [&] {
            RefuseInsideDelivery("Velorin::Tessalink::UnbindListener", record.engineIdentity.load());
            std::shared_lock lock(record.engineLock);
            if (!record.initialized) {
                throw std::runtime_error("Cannot unbind listener if Engine is not initialized");
            }
            record.engine->Database().ClearListener();
        });
    });
}

void Tessalink::Shutdown() {
    VT_LOG(debug, "Velorin::Tessalink::Shutdown");
    if (!implementation) {
        return;
    }
    EngineImplementation& record = *implementation;
    const std::string prefix = "Tessalink::Shutdown Error: ";
    // Before the serialising lock: a Shutdown running on another thread may be waiting for this callback.
    WrapFailure(prefix, error,
                [&] { RefuseInsideDelivery("Velorin::Tessalink::Shutdown", record.engineIdentity.load()); });
    std::lock_guard serial(record.shutdownLock);
    if (!record.initialized || record.calls.Closed()) {
        return;
    }
    WrapFailure(prefix, error, [&] {
        record.calls.Close();
        record.running = false;
        // The engine stops before the wait: calls that wait for it (a blocking recording dissection)
        // return, and calls made from its callbacks from now on are refused at the gate. Both waits
        // hold only the serialising lock, which no callback and no other call takes.
        try {
            if (IsActiveMode(record.Mode())) {
                record.Active("Shutdown").Terminate();
            } else {
                record.Passive("Shutdown").Terminate();
            }
        } catch (const std::exception&) {
            // The engine stays, and so may another Shutdown.
            record.calls.Reopen();
            throw;
        }
        record.calls.WaitUntilIdle();
        record.engine.reset();
        record.internalConfiguration.reset();
        VT_LOG(info, "Tessalink successfully shut down");
    });
}

EngineOperationMode Tessalink::OperationMode() const {
    EngineImplementation& record = Record();
    return DuringCall(record, [&] { return record.Mode(); });
}

}  // namespace Velorin
