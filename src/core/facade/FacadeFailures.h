#pragma once

// The failure style of the facade's member calls: every refusal is logged, then raised as a runtime
// error; a failure of delegated work is logged and raised again behind the call's prefix.

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "Velorin/LogSeverityLevel.h"
#include "core/log/EngineLog.h"

// Logs the text at the severity and raises it as a runtime error.
[[noreturn]] void LogAndFail(Velorin::LogSeverityLevel severity, const std::string& text);

// Raises the error of a call on an object that was shut down or moved from (logged at error).
[[noreturn]] void FailWithoutEngine();

// Runs the work; a standard exception leaving it is logged at the severity and raised as a runtime
// error whose text is the prefix followed directly by the caught message. Other exceptions pass.
template <typename Work>
decltype(auto) WrapFailure(const std::string& prefix, Velorin::LogSeverityLevel severity, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& failure) {
        LogAndFail(severity, prefix + failure.what());
    }
}

// A listener callback runs inside a delivery of its engine; a call on that engine that would wait for
// the deliveries or for the engine's own threads to end would wait for itself there, so it is refused
// with a runtime error (logged at error).
void RefuseInsideDelivery(const char* call, const void* engine);
