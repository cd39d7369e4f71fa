// The listener gate: deliveries together, listener changes alone, and a waiting change first.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// Deliveries on many threads and changes at the same time: a change never runs beside a delivery,
// and every delivery and change gets through.
TEST(ListenerGate, ChangesNeverRunBesideDeliveries) {
    ListenerGate gate;
    std::atomic<int> delivering{0};
    std::atomic<bool> changing{false};
    std::atomic<int> overlaps{0};
    std::atomic<bool> stop{false};
    std::atomic<long> deliveries{0};
    std::atomic<int> delivered{0};  // threads that have made a delivery
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            bool first = true;
            while (!stop.load()) {
                const SharedGateHold hold(gate);
                delivering.fetch_add(1);
                if (changing.load()) overlaps.fetch_add(1);
                delivering.fetch_sub(1);
                deliveries.fetch_add(1);
                if (std::exchange(first, false)) delivered.fetch_add(1);
            }
        });
    }
    // On a loaded machine the changes could otherwise all be over before a delivery thread runs.
    while (delivered.load() < kThreads) std::this_thread::yield();
    for (int change = 0; change < 300; ++change) {
        const ExclusiveGateHold hold(gate);
        changing.store(true);
        if (delivering.load() != 0) overlaps.fetch_add(1);
        std::this_thread::yield();
        if (delivering.load() != 0) overlaps.fetch_add(1);
        changing.store(false);
    }
    stop.store(true);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(deliveries.load(), 0);
}

}  // namespace
