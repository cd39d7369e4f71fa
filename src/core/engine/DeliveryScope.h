#pragma once

// Marks the threads that are delivering a sample of an engine to its listener. A listener callback
// runs inside such a delivery, so a call it makes on the same engine that would wait for the running
// deliveries (a listener change) or for the engine's own threads (shutdown, reader and writer changes)
// would wait for itself; such calls ask InsideDeliveryOf and refuse instead.

class DeliveryScope {
public:
    explicit DeliveryScope(const void* deliveringEngine) noexcept : engine(deliveringEngine), outer(innermost) {
        innermost = this;
    }
    ~DeliveryScope() { innermost = outer; }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

    // Whether this thread is inside a delivery of that engine (nested deliveries included).
    static bool InsideDeliveryOf(const void* engine) noexcept {
        for (const DeliveryScope* scope = innermost; scope != nullptr; scope = scope->outer) {
            if (engine != nullptr && scope->engine == engine) return true;
        }
        return false;
    }

private:
    const void* engine;
    const DeliveryScope* outer;
    static inline thread_local const DeliveryScope* innermost = nullptr;
};
