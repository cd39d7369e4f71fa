// The keys remote writers send with their not-alive samples, as the transport keeps them for the reader:
// one per sample and the first of them, only for sequence numbers Fast DDS accepts, within a byte
// budget, and confirmed by a key hash in either alignment of 8-byte members.

#include <gtest/gtest.h>

#include "middleware/cdr/Cdr.h"
#include "middleware/cdr/Md5.h"
#include "middleware/transport/keys/RemoteKeys.h"
#include "middleware/transport/keys/SerializedKey.h"

namespace mw {
namespace {

DynamicTypePtr WideType()
{
    return DynamicType::Structure("Wide", {{.name = "id", .type = DynamicType::Primitive(TypeKind::INT32), .isKey = true},
                                           {.name = "serial", .type = DynamicType::Primitive(TypeKind::INT64), .isKey = true},
                                           {.name = "name", .type = DynamicType::String(), .isKey = true},
                                           {.name = "value", .type = DynamicType::Primitive(TypeKind::FLOAT64)}});
}

DynamicData Sample(const DynamicTypePtr& type, std::int32_t id, const std::string& name)
{
    DynamicData d(type);
    d.SetInt32("id", id);
    d.SetInt64("serial", std::int64_t{id} << 40);
    d.SetString("name", name);
    d.SetFloat64("value", 2.5);
    return d;
}

// What a reader makes of a key source: the id and name it holds.
std::pair<std::int32_t, std::string> Delivered(const DynamicTypePtr& type, const std::vector<std::uint8_t>& source)
{
    DynamicData holder(type);
    if (!FillKeyMembers(source, 2, holder)) return {0, ""};
    EXPECT_EQ(holder.GetFloat64("value"), 0.0);
    return {holder.GetInt32("id"), holder.GetString("name")};
}

struct Store {
    explicit Store(std::size_t budgetBytes = KeyBudget::kDefaultBytes) : budget(std::make_shared<KeyBudget>(budgetBytes)), keys(budget)
    {
        keys.AddType("Wide", type);
        keys.AddWriter(writer, "Wide");
    }
    std::optional<RemoteKeys::KeyHash> Read(std::int64_t sequence, std::int32_t id, const std::string& name,
                                            const std::optional<RemoteKeys::KeyHash>& sent = std::nullopt)
    {
        return keys.ReadKey(writer, SequenceNumber::From(sequence), KeySourceOf(Sample(type, id, name), 2), 2, sent);
    }

    DynamicTypePtr type = WideType();
    Guid writer{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 1, 2};
    std::shared_ptr<KeyBudget> budget;
    RemoteKeys keys;
};

TEST(RemoteKeysStore, ASampleKeepsItsFirstKeyAndSequenceNumbersBelowOneKeepNone)
{
    Store store;
    ASSERT_EQ(store.Read(5, 1, "first"), ComputeKeyHash(Sample(store.type, 1, "first")));
    // A second datagram for the same sample (a forged or changed retransmission): Fast DDS keeps the first.
    store.Read(5, 2, "second");
    EXPECT_EQ(Delivered(store.type, store.keys.TakeKeySource(store.writer, SequenceNumber::From(5)).key), std::pair(1, std::string("first")));
    EXPECT_TRUE(store.keys.TakeKeySource(store.writer, SequenceNumber::From(5)).key.empty());  // given out once

    for (const std::int64_t sequence : {0, -1}) {
        store.Read(sequence, 3, "never taken");
        EXPECT_TRUE(store.keys.TakeKeySource(store.writer, SequenceNumber::From(sequence)).key.empty()) << sequence;
    }
    EXPECT_EQ(store.budget->Used(), 0u);
}

TEST(RemoteKeysStore, KeysBeyondTheByteBudgetAreNotKeptAndARemovedWriterReleasesItsOwn)
{
    const std::size_t cost = KeyBudget::CostOf(KeySourceOf(Sample(WideType(), 1, "k1"), 2));
    Store store(3 * cost);
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(store.Read(i, i, "k" + std::to_string(i)).has_value()) << i;
    EXPECT_EQ(store.budget->Used(), 3 * cost);
    EXPECT_EQ(Delivered(store.type, store.keys.TakeKeySource(store.writer, SequenceNumber::From(1)).key).first, 1);
    EXPECT_TRUE(store.keys.TakeKeySource(store.writer, SequenceNumber::From(4)).key.empty());
    // Room again: the next key is kept.
    store.Read(6, 6, "k6");
    EXPECT_EQ(store.budget->Used(), 3 * cost);
    store.keys.RemoveWriter(store.writer);
    EXPECT_EQ(store.budget->Used(), 0u);
    EXPECT_TRUE(store.keys.TakeKeySource(store.writer, SequenceNumber::From(6)).key.empty());
}

// The reader took a writer's samples up to a sequence number: their keys not taken go, and the same
// sequence numbers sent again (a replay, which Fast DDS drops) keep nothing; later ones do.
TEST(RemoteKeysStore, SamplesAlreadyTakenKeepNoKeyWhenSentAgain)
{
    Store store;
    for (int i = 1; i <= 3; ++i) store.Read(i, i, "k" + std::to_string(i));
    EXPECT_EQ(Delivered(store.type, store.keys.TakeKeySource(store.writer, SequenceNumber::From(1)).key).first, 1);
    store.keys.Delivered(store.writer, SequenceNumber::From(2));
    EXPECT_TRUE(store.keys.TakeKeySource(store.writer, SequenceNumber::From(2)).key.empty());
    for (int i = 1; i <= 2; ++i) ASSERT_TRUE(store.Read(i, 10 + i, std::string(1000, 'r')).has_value());
    EXPECT_EQ(store.budget->Used(), KeyBudget::CostOf(KeySourceOf(Sample(store.type, 3, "k3"), 2)));
    EXPECT_EQ(Delivered(store.type, store.keys.TakeKeySource(store.writer, SequenceNumber::From(3)).key).first, 3);
    EXPECT_EQ(store.budget->Used(), 0u);
}

// A writer that fills the budget loses its own latest keys to another writer's, and keeps no more of
// its own once it holds the most.
TEST(RemoteKeysStore, AWriterThatFillsTheBudgetLosesItsOwnKeysNotAnothersKeys)
{
    const std::size_t cost = KeyBudget::CostOf(KeySourceOf(Sample(WideType(), 1, "k1"), 2));
    Store store(4 * cost);
    const Guid other{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 0, 0, 1, 2};
    store.keys.AddWriter(other, "Wide");
    const auto readOther = [&](std::int64_t sequence, std::int32_t id) {
        return store.keys.ReadKey(other, SequenceNumber::From(sequence), KeySourceOf(Sample(store.type, id, "o" + std::to_string(id)), 2), 2, std::nullopt);
    };
    for (int i = 1; i <= 6; ++i) store.Read(i, i, "k" + std::to_string(i));  // 4 kept
    for (int i = 1; i <= 2; ++i) ASSERT_TRUE(readOther(i, 50 + i).has_value());
    store.Read(7, 7, "k7");
    EXPECT_EQ(store.budget->Used(), 4 * cost);
    for (int i = 1; i <= 2; ++i)
        EXPECT_EQ(Delivered(store.type, store.keys.TakeKeySource(other, SequenceNumber::From(i)).key).first, 50 + i) << i;
    EXPECT_EQ(Delivered(store.type, store.keys.TakeKeySource(store.writer, SequenceNumber::From(2)).key).first, 2);
    for (const int lost : {3, 4, 7}) EXPECT_TRUE(store.keys.TakeKeySource(store.writer, SequenceNumber::From(lost)).key.empty()) << lost;
}

// A write-dispose sent in fragments is noted; the key is read from the sample's data when it is taken,
// once, and only for that sample.
TEST(RemoteKeysStore, ANotedDisposalGivesTheKeyOfItsSamplesData)
{
    Store store;
    const auto serialized = ToCdrBuffer(Sample(store.type, 4, "four"), Encoding{CdrVersion::XCDR1, true});
    store.keys.NoteDisposal(store.writer, SequenceNumber::From(8), 2, true, false);
    EXPECT_FALSE(store.keys.TakeDisposal(store.writer, SequenceNumber::From(7), serialized).has_value());
    const auto disposal = store.keys.TakeDisposal(store.writer, SequenceNumber::From(8), serialized);
    ASSERT_TRUE(disposal.has_value());
    EXPECT_TRUE(disposal->disposes);
    EXPECT_FALSE(disposal->sent.unregisters);
    EXPECT_EQ(Delivered(store.type, disposal->sent.key), std::pair(4, std::string("four")));
    EXPECT_FALSE(store.keys.TakeDisposal(store.writer, SequenceNumber::From(8), serialized).has_value());
    EXPECT_EQ(store.budget->Used(), 0u);
}

// Some writers (Cyclone DDS) hash the key with 8-byte members aligned to 8 (XCDR1): that hash is the
// key's as well and files the sample; a hash of neither layout is refused.
TEST(RemoteKeysStore, AKeyHashOfTheKeyInEitherAlignmentIsTheKeys)
{
    Store store;
    const auto sample = Sample(store.type, 7, "seven");
    const auto xcdr1 = SerializeKey(sample, CdrVersion::XCDR1);
    const auto xcdr2 = SerializeKey(sample);
    ASSERT_NE(xcdr1, xcdr2);
    EXPECT_EQ(store.Read(1, 7, "seven", Md5(xcdr1)), Md5(xcdr1));
    EXPECT_EQ(store.Read(2, 7, "seven", Md5(xcdr2)), Md5(xcdr2));
    EXPECT_EQ(store.Read(3, 7, "seven", Md5(SerializeKey(Sample(store.type, 8, "seven")))), std::nullopt);
    EXPECT_EQ(Delivered(store.type, store.keys.TakeKeySource(store.writer, SequenceNumber::From(1)).key), std::pair(7, std::string("seven")));
    EXPECT_TRUE(store.keys.TakeKeySource(store.writer, SequenceNumber::From(3)).key.empty());
}

}  // namespace
}  // namespace mw
