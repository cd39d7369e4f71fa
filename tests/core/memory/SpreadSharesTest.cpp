/*
 * Tests memory::SpreadShares, which hands out shared_ptrs to one object through Share(). Each
 * share points at the object and keeps it alive after both the SpreadShares and the original
 * pointer are gone. Shares taken on different threads have distinct owners, while two taken on the
 * same thread share one. A missing object yields empty shares.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/memory/SpreadShares.h"

namespace {

// Sets the caller's flag in its destructor, so the test sees exactly when the last owner lets go.
struct Tracked {
    explicit Tracked(bool& destroyedFlag) : destroyed(destroyedFlag) {}
    ~Tracked() { destroyed = true; }
    bool& destroyed;
};

TEST(SpreadShares, ASharePointsAtTheObjectAndKeepsItAliveAfterTheShares) {
    bool destroyed = false;
    std::shared_ptr<Tracked> share;
    {
        auto object = std::make_shared<Tracked>(destroyed);
        const memory::SpreadShares<Tracked> shares(object);
        share = shares.Share();
        EXPECT_EQ(share.get(), object.get());
    }
    EXPECT_FALSE(destroyed);
    share.reset();
    EXPECT_TRUE(destroyed);
}

// Threads count their shares apart: shares taken on different threads have different owners.
TEST(SpreadShares, SharesOfDifferentThreadsAreCountedApart) {
    const auto object = std::make_shared<int>(7);
    const memory::SpreadShares<int> shares(object);
    std::vector<std::shared_ptr<int>> taken(4);
    std::vector<std::thread> threads;
    for (auto& share : taken) threads.emplace_back([&shares, &share] { share = shares.Share(); });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].get(), object.get());
        for (std::size_t j = i + 1; j < taken.size(); ++j) {
            EXPECT_TRUE(taken[i].owner_before(taken[j]) || taken[j].owner_before(taken[i])) << i << " " << j;
        }
    }
    // Two shares on one thread come from one holder.
    const auto again = shares.Share();
    const auto twice = shares.Share();
    EXPECT_FALSE(again.owner_before(twice) || twice.owner_before(again));
}

TEST(SpreadShares, NoObjectGivesEmptyShares) {
    EXPECT_EQ(memory::SpreadShares<int>().Share(), nullptr);
    // A use_count of zero shows the share owns no control block at all, not merely a null pointer.
    EXPECT_EQ(memory::SpreadShares<int>(std::shared_ptr<int>()).Share().use_count(), 0);
}

}  // namespace
