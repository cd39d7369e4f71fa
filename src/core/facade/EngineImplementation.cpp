/*
 * Sorts operation modes into the two engine kinds and gives the facade typed access to its engine.
 * Active and Passive downcast the shared engine with dynamic_cast. When the engine is of the other
 * kind or absent, they raise a runtime_error naming the call, the needed kind and the current
 * mode.
 */
#include "core/facade/EngineImplementation.h"

#include <stdexcept>
#include <string>

using Velorin::EngineOperationMode;

bool IsActiveMode(EngineOperationMode mode) {
    // Only these four modes return true; any other, such as RECORD_DISSECTION, returns false.
    return mode == EngineOperationMode::ACTIVE_STATIC_MONITORING ||
           mode == EngineOperationMode::ACTIVE_DYNAMIC_MONITORING || mode == EngineOperationMode::MESSAGE_INJECTION ||
           mode == EngineOperationMode::FULL_ACTIVE_STATIC;
}

Velorin::Tessalink::EngineImplementation::EngineImplementation()
    : internalConfiguration(std::make_shared<InternalEngineConfiguration>()),
      mode(internalConfiguration->engineOperationMode) {}

Velorin::Tessalink::EngineImplementation::~EngineImplementation() {
    // The engine keeps its own shared reference to the configuration, so resetting this one first
    // does not free it under the engine.
    internalConfiguration.reset();
    engine.reset();
}

namespace {

template <class Services>
Services& EngineAs(const std::shared_ptr<DDSEngine>& engine, const char* call, const char* kind,
                   EngineOperationMode mode) {
    // A null engine also yields null here, so a call made before an engine exists raises the same
    // error.
    auto* typed = dynamic_cast<Services*>(engine.get());
    if (typed == nullptr) {
        throw std::runtime_error(std::string(call) + " needs the " + kind + " engine, which the operation mode " +
                                 OperationModeName(mode) + " does not run");
    }
    return *typed;
}

}  // namespace

ActiveEngineServices& Velorin::Tessalink::EngineImplementation::Active(const char* call) const {
    return EngineAs<ActiveEngineServices>(engine, call, "active", Mode());
}

PassiveEngineServices& Velorin::Tessalink::EngineImplementation::Passive(const char* call) const {
    return EngineAs<PassiveEngineServices>(engine, call, "passive", Mode());
}
