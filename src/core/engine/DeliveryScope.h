#pragma once

// Marks the threads that are delivering a sample to the listener. A listener callback runs inside a
// delivery, so a call it makes that would wait for the running deliveries (a listener change) or for
// the engine's own threads (shutdown, reader and writer changes) would wait for itself; such calls ask
// InsideDelivery() and refuse instead.

class DeliveryScope {
public:
    DeliveryScope() noexcept { ++depth; }
    ~DeliveryScope() { --depth; }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

    static bool InsideDelivery() noexcept { return depth > 0; }

private:
    static inline thread_local int depth = 0;
};
