// A reader's keys of remote instances: kept while an instance has a registered writer, released when
// it is unregistered by all of them or its last writer is gone, which reports the instances that were
// alive.

#include <gtest/gtest.h>

#include "middleware/transport/keys/InstanceKeys.h"

namespace mw {
namespace {

const InstanceKeys::Handle kOne{1}, kTwo{2};
const Guid kA{0xA}, kB{0xB};
const std::vector<std::uint8_t> kKey{0, 1, 0, 0, 7, 0, 0, 0};

struct Keys {
    std::shared_ptr<KeyBudget> budget = std::make_shared<KeyBudget>();
    InstanceKeys keys{budget};
    void Alive(const InstanceKeys::Handle& instance, const Guid& writer) { keys.Alive(instance, writer, 0, [] { return kKey; }); }
};

TEST(InstanceKeys, AKeyStaysWhileAWriterIsRegisteredAndGoesWithTheLast)
{
    Keys k;
    k.Alive(kOne, kA);
    k.Alive(kOne, kB);
    // Disposed: its writers may still write or unregister it.
    EXPECT_EQ(k.keys.NotAlive(kOne, kA, NOT_ALIVE_DISPOSED, false), kKey);
    EXPECT_EQ(k.keys.NotAlive(kOne, kA, NOT_ALIVE_DISPOSED, true), kKey);
    EXPECT_GT(k.budget->Used(), 0u);
    EXPECT_EQ(k.keys.NotAlive(kOne, kB, NOT_ALIVE_DISPOSED, true), kKey);  // the last writer unregisters
    EXPECT_EQ(k.budget->Used(), 0u);
    EXPECT_TRUE(k.keys.NotAlive(kOne, kB, NOT_ALIVE_DISPOSED, true).empty());

    k.Alive(kTwo, kA);
    EXPECT_EQ(k.keys.NotAlive(kTwo, kA, NOT_ALIVE_NO_WRITERS, false), kKey);
    EXPECT_EQ(k.budget->Used(), 0u);
}

TEST(InstanceKeys, AGoneWriterReportsTheAliveInstancesItWasTheLastWriterOf)
{
    Keys k;
    k.Alive(kOne, kA);
    k.Alive(kTwo, kA);
    k.Alive(kTwo, kB);
    const auto lost = k.keys.WriterGone(kA);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].instance, kOne);
    EXPECT_EQ(lost[0].key, kKey);
    k.keys.NotAlive(kTwo, kB, NOT_ALIVE_DISPOSED, false);
    EXPECT_TRUE(k.keys.WriterGone(kB).empty());  // disposed already: not reported again
    EXPECT_EQ(k.budget->Used(), 0u);
}

}  // namespace
}  // namespace mw
