// Deliveries on several threads while the listener is bound and unbound over and over. Run under
// ThreadSanitizer as well (VT_TSAN build).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Velorin/EngineListenerEventsOptions.h"
#include "core/engine/DDSEngine.h"
#include "core/engine/DeliveryTestSupport.h"
#include "core/engine/EngineDB.h"

namespace {

using namespace deliverytest;

// Counts each callback kind atomically, because the worker threads' deliveries call it
// concurrently. JSON and MAP calls count only when they carry content.
struct CountingListener : Velorin::EngineListener {
    std::atomic<int> json{0};
    std::atomic<int> map{0};
    std::atomic<int> notifications{0};
    void OnUserDataJson(const std::string& text) override {
        if (!text.empty())
            ++json;
    }
    void OnUserDataMap(const std::map<std::string, std::string>& fields) override {
        if (!fields.empty())
            ++map;
    }
    void OnUserDataAvailableNotification() override { ++notifications; }
};

TEST(DeliveryStress, ListenerChangesDuringConcurrentDeliveries) {
    constexpr int kThreads = 4;
    constexpr int kSamplesPerThread = 1500;
    constexpr int kChanges = 400;
    // The three kinds are bound together, so each bind turns on all of them at once.
    constexpr std::uint32_t kKinds =
        Velorin::ON_USER_DATA_JSON | Velorin::ON_USER_DATA_MAP | Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION;

    auto configuration = MakeConfiguration(true, true, Velorin::JsonFieldsOrderingFormat::STANDARDIZED_UNORDERED);
    std::shared_mutex lock;
    DDSEngine engine(configuration, &lock);
    // The sink must exist before the database, which is constructed with it.
    engine.sampleSink = engine.MakeSampleSink();
    engine.engineDB = std::make_shared<EngineDB>(configuration, engine.sampleSink);
    auto producer = MakeProducer(configuration);
    CountingListener listener;

    std::atomic<int> delivered{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kSamplesPerThread; ++i) {
                // b = t * 1500 + i gives each of the 6000 samples a distinct value.
                engine.sampleSink(Dissected(*producer, configuration, t * kSamplesPerThread + i, "s"), producer.get());
                ++delivered;
            }
        });
    }
    // Even changes bind and odd ones clear. With 400 changes the last one is a clear, so the
    // listener ends unbound while workers may still be delivering.
    for (int change = 0; change < kChanges; ++change) {
        if (change % 2 == 0) {
            engine.BindListener(&listener, kKinds);
        } else {
            engine.Database().ClearListener();
        }
        // Yields so that workers run between changes and deliveries straddle binds and clears.
        std::this_thread::yield();
    }
    for (auto& worker : workers)
        worker.join();

    EXPECT_EQ(delivered.load(), kThreads * kSamplesPerThread);
    // Listener and kinds change as a pair: every delivery saw all three callbacks and a push, or none.
    const auto queued = static_cast<int>(engine.Database().SampleQueueSize());
    // Only deliveries made while bound push to the queue, so the queue size is the number of bound
    // deliveries that each counter must equal.
    EXPECT_EQ(listener.json.load(), queued);
    EXPECT_EQ(listener.map.load(), queued);
    EXPECT_EQ(listener.notifications.load(), queued);
}

}  // namespace
