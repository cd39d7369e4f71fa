#pragma once

// The state and mode checks of the facade's work calls; each refusal is logged at error and raised
// with the call's own text.

#include <initializer_list>
#include <string>

#include "core/facade/EngineImplementation.h"

void RequireInitialized(const Velorin::Tessalink::EngineImplementation& record, const std::string& refusal);
void RequireRunning(const Velorin::Tessalink::EngineImplementation& record, const std::string& refusal);
void RequireMode(const Velorin::Tessalink::EngineImplementation& record,
                 std::initializer_list<Velorin::EngineOperationMode> allowed, const std::string& refusal);
