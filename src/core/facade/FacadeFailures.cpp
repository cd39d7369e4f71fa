/*
 * Holds the facade's log-then-raise helpers; RefuseInsideDelivery asks DeliveryScope whether the
 * caller is inside a delivery of the engine identified by the given address.
 */
#include "core/facade/FacadeFailures.h"

#include "core/engine/DeliveryScope.h"

void LogAndFail(Velorin::LogSeverityLevel severity, const std::string& text) {
    VT_LOG(severity, text);
    throw std::runtime_error(text);
}

void FailWithoutEngine() {
    // This is reached when Record finds no implementation or a closed gate, and when DuringCall
    // sees a call begin or fail after Shutdown has closed the gate.
    LogAndFail(Velorin::error,
               "Velorin::Tessalink has no engine: the object was shut down (or moved from); "
               "create a new object for another engine");
}

void RefuseInsideDelivery(const char* call, const void* engine) {
    if (DeliveryScope::InsideDeliveryOf(engine)) {
        LogAndFail(
            Velorin::error,
            std::string(call) + " cannot be called from a listener callback: it would wait for the callback itself");
    }
}
