#pragma once

// Writing records into the process-wide engine log. Every subsystem logs through VT_LOG; by
// convention a message starts with the "Class::Method" it comes from.

#include <atomic>
#include <memory>
#include <string>

#include "Velorin/LogSeverityLevel.h"

class EngineLog {
public:
    // True when a record of this severity passes the configured verbosity. Lets callers skip
    // building a message that would be dropped.
    static bool IsEnabled(Velorin::LogSeverityLevel severity) noexcept {
        return static_cast<int>(severity) >= threshold.load(std::memory_order_relaxed);
    }

    // Writes one record; never fails towards the caller.
    static void Write(Velorin::LogSeverityLevel severity, const std::string& message) noexcept;

    // Keeps the log usable for as long as the answer is held. The process holds it until its static
    // objects are destroyed; an engine object holds it too, so that one with static storage can still
    // log from its destructor at process exit. Records written after the last holder let go are dropped.
    static std::shared_ptr<const void> Hold();

    // Lowest severity that passes; kept in step with the logging core's filter.
    static void SetThreshold(Velorin::LogSeverityLevel severity) noexcept {
        threshold.store(static_cast<int>(severity), std::memory_order_relaxed);
    }

    // From now on records go to the logging core's sinks: the log file's, once it is set up (or a test's).
    // Until then they go to the console's error stream with their severity's name: the core without a sink
    // would hand them to its default one, on stdout among a host's own output, each named "info".
    static void RecordsGoToSinks() noexcept { toSinks.store(true, std::memory_order_release); }

private:
    static inline std::atomic<bool> toSinks{false};
    // Until the log is configured every record reaches the logging core, which then has no filter.
    static inline std::atomic<int> threshold{static_cast<int>(Velorin::trace)};
};

// VT_LOG(Velorin::debug, "Class::Method " + detail): the message expression is evaluated only
// when the severity passes.
#define VT_LOG(severity, message)                               \
    do {                                                        \
        if (EngineLog::IsEnabled(severity)) {                   \
            EngineLog::Write((severity), (message));            \
        }                                                       \
    } while (false)
