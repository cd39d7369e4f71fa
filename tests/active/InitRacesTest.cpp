// The calls allowed before Init (OperationMode, GetWritersInfo, GetReadersInfo) made on other threads
// while Init runs: each answers as before Init or as after it, never with a half-loaded configuration.
// Run under ThreadSanitizer, they show that none races Init.

#include <gmock/gmock.h>

#include <set>
#include <thread>

#include "ActiveTestSupport.h"

namespace activetest {
namespace {

using Mode = EngineOperationMode;

TEST(InitRaces, CallsAllowedBeforeInitAnswerAsBeforeOrAfterIt) {
    const auto configuration =
        ConfigurationFor(Mode::FULL_ACTIVE_STATIC, 74, kDataDir + "/monitor", "Participants::Monitor");
    const Mode before = Velorin::Tessalink().OperationMode();
    ASSERT_NE(before, configuration.engineOperationMode);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Velorin::Tessalink engine;
        std::atomic<bool> initialised{false};
        std::atomic<int> started{0};
        std::mutex mutex;
        std::set<std::string> seen;
        const auto note = [&](const std::string& what) {
            std::lock_guard lock(mutex);
            seen.insert(what);
        };
        std::vector<std::thread> callers;
        for (int caller = 0; caller < 3; ++caller) {
            callers.emplace_back([&] {
                ++started;
                // One more round after Init has returned, so that every thread also sees its result.
                for (bool last = false; !last;) {
                    last = initialised.load();
                    const Mode mode = engine.OperationMode();
                    const std::size_t writers = engine.GetWritersInfo().size();
                    const std::size_t readers = engine.GetReadersInfo().size();
                    note("mode " + std::string(mode == before ? "before" : mode == Mode::FULL_ACTIVE_STATIC ? "after" : "other"));
                    note("writers " + std::to_string(writers));
                    note("readers " + std::to_string(readers));
                }
            });
        }
        while (started.load() < 3) std::this_thread::yield();
        engine.Init(configuration);
        initialised = true;
        for (auto& caller : callers) caller.join();
        // The participant file declares one writer and two readers.
        EXPECT_THAT(seen, testing::IsSubsetOf({"mode before", "mode after", "writers 0", "writers 1", "readers 0",
                                               "readers 2"}));
        EXPECT_THAT(seen, testing::IsSupersetOf({"mode after", "writers 1", "readers 2"}));
        engine.Shutdown();
    }
}

}  // namespace
}  // namespace activetest
