/*
 * Each check reads the record's atomic state without the engine lock and, on a refusal, passes the
 * given text to LogAndFail, which logs it at error and raises it.
 */
#include "core/facade/FacadeChecks.h"

#include "core/facade/FacadeFailures.h"

void RequireInitialized(const Velorin::Tessalink::EngineImplementation& record, const std::string& refusal) {
    if (!record.initialized) {
        LogAndFail(Velorin::error, refusal);
    }
}

void RequireRunning(const Velorin::Tessalink::EngineImplementation& record, const std::string& refusal) {
    if (!record.running) {
        LogAndFail(Velorin::error, refusal);
    }
}

void RequireMode(const Velorin::Tessalink::EngineImplementation& record,
                 std::initializer_list<Velorin::EngineOperationMode> allowed, const std::string& refusal) {
    for (const Velorin::EngineOperationMode mode : allowed) {
        // An empty allowed list refuses every mode.
        if (mode == record.Mode()) {
            return;
        }
    }
    LogAndFail(Velorin::error, refusal);
}
