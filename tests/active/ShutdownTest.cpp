// Shutdown while a Cyclone DDS publisher sends as fast as it can: it returns, the test prints how long
// it took (the goal is under a second), and no listener callback runs after it returned.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "ActiveTestSupport.h"
#include "support/PeerProcess.h"

namespace activetest {
namespace {

TEST(Shutdown, ReturnsWhileAPublisherSendsAtFullRateAndNoCallbackFollows) {
    RecordingListener listener;
    Velorin::Tessalink engine;
    auto configuration = ConfigurationFor(EngineOperationMode::ACTIVE_STATIC_MONITORING, 64, kDataDir + "/cyclone");
    configuration.threadPoolSize = 4;
    engine.Init(configuration);
    engine.BindListener(&listener, kAllData);
    engine.Run();
    testsupport::PeerProcess publisher({"timeout", "60", VT_MISSION_PUB, "64", "0"});
    ASSERT_TRUE(publisher.Started());
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] { return listener.UserCount() >= 2000; }, 30s)) << publisher.Output();
    std::cout << "2000 samples after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count()
              << " ms" << std::endl;

    const auto start = std::chrono::steady_clock::now();
    engine.Shutdown();
    const auto took = std::chrono::steady_clock::now() - start;
    listener.closed = true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    std::cout << "Shutdown took " << ms << " ms after " << listener.UserCount() << " samples (goal: under 1000 ms)"
              << std::endl;
    RecordProperty("shutdown_ms", static_cast<int>(ms));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(listener.callbacksAfterClose.load(), 0);
    // Far above the goal: only a hang fails here.
    EXPECT_LT(ms, 10000);
}

}  // namespace
}  // namespace activetest
