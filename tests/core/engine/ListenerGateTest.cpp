// The listener gate: deliveries together, listener changes alone, and a waiting change first.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/ListenerGate.h"

namespace {

struct Order {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
};

void WaitForWaitingWriters(const ListenerGate& gate, int count) {
    while (gate.WaitingWriters() != count)
        std::this_thread::yield();
}

TEST(ListenerGate, DeliveriesHoldTheGateTogether) {
    ListenerGate gate;
    gate.LockShared();
    std::thread second([&] {
        gate.LockShared();
        gate.UnlockShared();
    });
    second.join();  // would never return if one delivery excluded another
    gate.UnlockShared();
}

TEST(ListenerGate, AWaitingChangeHoldsBackNewDeliveries) {
    ListenerGate gate;
    Order order;
    gate.LockShared();  // a delivery in progress
    std::thread change([&] {
        gate.LockExclusive();
        order.Add("change");
        gate.UnlockExclusive();
    });
    WaitForWaitingWriters(gate, 1);
    std::atomic<bool> deliveryStarted{false};
    std::thread delivery([&] {
        deliveryStarted = true;
        gate.LockShared();
        order.Add("delivery");
        gate.UnlockShared();
    });
    while (!deliveryStarted)
        std::this_thread::yield();
    // A reader-preferring lock would let the new delivery in beside the running one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    order.Add("first delivery ends");
    gate.UnlockShared();
    change.join();
    delivery.join();
    EXPECT_EQ(order.events, (std::vector<std::string>{"first delivery ends", "change", "delivery"}));
}

TEST(ListenerGate, ChangesGoOneAtATimeBeforeWaitingDeliveries) {
    ListenerGate gate;
    Order order;
    gate.LockExclusive();
    std::vector<std::thread> changes;
    for (int i = 0; i < 2; ++i) {
        changes.emplace_back([&] {
            gate.LockExclusive();
            order.Add("change");
            gate.UnlockExclusive();
        });
    }
    WaitForWaitingWriters(gate, 2);
    std::thread delivery([&] {
        gate.LockShared();
        order.Add("delivery");
        gate.UnlockShared();
    });
    gate.UnlockExclusive();
    for (auto& t : changes)
        t.join();
    delivery.join();
    EXPECT_EQ(order.events, (std::vector<std::string>{"change", "change", "delivery"}));
}

}  // namespace
