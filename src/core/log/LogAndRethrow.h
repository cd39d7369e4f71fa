#pragma once

// The failure style of the facade's static functions: a failure is logged as
// "error in <qualified name> : <message>" and the same exception is raised again, unchanged.

#include <exception>
#include <string>
#include <utility>

#include "core/log/EngineLog.h"

template <typename Work>
decltype(auto) LogAndRethrow(const char* qualifiedName, Velorin::LogSeverityLevel severity, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::exception& failure) {
        VT_LOG(severity, std::string("error in ") + qualifiedName + " : " + failure.what());
        throw;
    }
}
