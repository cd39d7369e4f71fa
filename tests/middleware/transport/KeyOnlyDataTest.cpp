// Key-only DATA submessages (a dispose or unregister carrying its key serialized) rewritten on the way
// in to carry the key hash of that key in their inline QoS and no payload; everything else goes through
// as received.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "middleware/transport/keys/KeyOnlyDataTransport.h"
#include "middleware/transport/keys/UnreadKey.h"

namespace mw {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Hash = std::array<std::uint8_t, 16>;

void Put16(Bytes& b, std::uint16_t v, bool little)
{
    b.push_back(static_cast<std::uint8_t>(little ? v : v >> 8));
    b.push_back(static_cast<std::uint8_t>(little ? v >> 8 : v));
}

void Put32(Bytes& b, std::uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * (little ? i : 3 - i))));
}

Bytes Header(std::uint8_t firstPrefixByte)
{
    Bytes b = {'R', 'T', 'P', 'S', 2, 3, 0x01, 0x10};
    for (std::uint8_t i = 0; i < 12; ++i) b.push_back(static_cast<std::uint8_t>(firstPrefixByte + i));
    return b;
}

// A DATA submessage from writer entity 0x00000102 with sequence number `sn`; `length0` writes the
// length as 0 (the last submessage of a message).
Bytes Data(bool little, std::uint8_t flags, std::uint32_t sn, const std::vector<Bytes>& parameters, const Bytes& payload,
           bool length0 = false)
{
    Bytes body;
    Put16(body, 0, little);
    Put16(body, 16, little);
    Put32(body, 0, little);                                  // reader
    body.insert(body.end(), {0x00, 0x00, 0x01, 0x02});      // writer
    Put32(body, 0, little);
    Put32(body, sn, little);
    for (const auto& p : parameters) body.insert(body.end(), p.begin(), p.end());
    if (!parameters.empty()) {
        Put16(body, 0x0001, little);
        Put16(body, 0, little);
    }
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes sub = {0x15, static_cast<std::uint8_t>(flags | (little ? 0x01 : 0x00))};
    Put16(sub, length0 ? 0 : static_cast<std::uint16_t>(body.size()), little);
    sub.insert(sub.end(), body.begin(), body.end());
    return sub;
}

Bytes Parameter(std::uint16_t pid, const Bytes& value, bool little)
{
    Bytes p;
    Put16(p, pid, little);
    Put16(p, static_cast<std::uint16_t>(value.size()), little);
    p.insert(p.end(), value.begin(), value.end());
    return p;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

constexpr std::uint8_t kQ = 0x02, kD = 0x04, kK = 0x08;
const Bytes kSerializedKey = {0x00, 0x01, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00};
const Bytes kInfoTs = {0x09, 0x01, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};

struct Call {
    Guid writer;
    std::int64_t sequence;
    Bytes key;
    std::uint16_t vendor;
    std::optional<Hash> sent;
};

// Answers `hash` (nullopt: leave it) and records what it was asked.
KeyReader Recording(std::vector<Call>& calls, std::optional<Hash> hash)
{
    return [&calls, hash](const Guid& writer, const SequenceNumber& sequence, std::span<const std::uint8_t> key,
                          std::uint16_t vendor, const std::optional<Hash>& sent, bool) {
        calls.push_back({writer, sequence.Value(), Bytes(key.begin(), key.end()), vendor, sent});
        return hash;
    };
}

Hash HashOf(std::uint8_t first)
{
    Hash h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(first + i);
    return h;
}

TEST(KeyOnlyData, AKeyOnlySubmessageIsRewrittenToCarryTheKeyHashOfItsKey)
{
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        const Bytes status = Parameter(0x0071, {0, 0, 0, 1}, little);
        const Bytes sentHash = Parameter(0x0070, Bytes(16, 0x77), little);
        const Bytes alive = Data(little, kD, 5, {}, kSerializedKey, true);
        const Bytes message = Concat({Header(1), kInfoTs, Data(little, kQ | kK, 4, {sentHash, status}, kSerializedKey), alive});
        std::vector<Call> calls;
        const auto rewritten = RewriteKeyOnlyData(message, Recording(calls, HashOf(0xA0)));

        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].writer, (Guid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x00, 0x00, 0x01, 0x02}));
        EXPECT_EQ(calls[0].sequence, 4);
        EXPECT_EQ(calls[0].key, kSerializedKey);
        EXPECT_EQ(calls[0].vendor, 0x0110);
        Hash sent;
        sent.fill(0x77);
        EXPECT_EQ(calls[0].sent, sent);
        ASSERT_TRUE(rewritten.has_value());
        // The status stays, the key hash is replaced, the payload and the key flag go.
        const Hash hash = HashOf(0xA0);
        const Bytes keyHash = Parameter(0x0070, Bytes(hash.begin(), hash.end()), little);
        EXPECT_EQ(*rewritten, Concat({Header(1), kInfoTs, Data(little, kQ, 4, {status, keyHash}, {}), alive}));
    }
}

TEST(KeyOnlyData, AnInfoSourceNamesTheWriterOfTheSubmessagesAfterIt)
{
    const Bytes other = Header(50);
    const Bytes infoSrc = Concat({{0x0C, 0x01, 20, 0, 0, 0, 0, 0, 2, 3, 0x01, 0x0F}, Bytes(other.begin() + 8, other.end())});
    const Bytes message = Concat({Header(1), infoSrc, Data(true, kK, 7, {}, kSerializedKey)});
    std::vector<Call> calls;
    ASSERT_TRUE(RewriteKeyOnlyData(message, Recording(calls, HashOf(0))).has_value());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].writer[0], 50);
    EXPECT_EQ(calls[0].writer[11], 61);
    EXPECT_EQ(calls[0].vendor, 0x010F);
    EXPECT_FALSE(calls[0].sent.has_value());
}

// Data with a payload, key-only data the reader does not answer for, and anything cut short go through
// as received (nullopt), and nothing is read beyond the message.
TEST(KeyOnlyData, WhatIsNotARecognisedKeyGoesThroughAsReceived)
{
    const Bytes keyOnly = Concat({Header(1), Data(true, kK, 4, {}, kSerializedKey)});
    const struct {
        const char* name;
        Bytes message;
        std::optional<Hash> answer;
        std::size_t calls;
    } cases[] = {
        {"data with a payload", Concat({Header(1), Data(true, kD, 4, {}, kSerializedKey)}), HashOf(0), 0},
        {"key and data flags together", Concat({Header(1), Data(true, kD | kK, 4, {}, kSerializedKey)}), HashOf(0), 0},
        {"key-only data without a payload", Concat({Header(1), Data(true, kK, 4, {}, {})}), HashOf(0), 0},
        {"a key the reader does not know", keyOnly, std::nullopt, 1},
        {"not RTPS", Concat({{'R', 'T', 'P', 'X'}, Bytes(keyOnly.begin() + 4, keyOnly.end())}), HashOf(0), 0},
        {"an inline QoS without its sentinel", Concat({Header(1), Data(true, kQ | kK, 4, {}, kSerializedKey)}), HashOf(0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Call> calls;
        EXPECT_FALSE(RewriteKeyOnlyData(c.message, Recording(calls, c.answer)).has_value());
        EXPECT_EQ(calls.size(), c.calls);
    }
    // Every proper prefix of a message: a submessage cut short is left alone (each copy is exactly as long
    // as the prefix, so a read beyond it is an error the sanitizers report).
    const Bytes message = Concat({Header(1), kInfoTs, Data(false, kQ | kK, 4, {Parameter(0x0071, {0, 0, 0, 1}, false)}, kSerializedKey)});
    for (std::size_t size = 0; size < message.size(); ++size) {
        const Bytes prefix(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(size));
        std::vector<Call> calls;
        EXPECT_FALSE(RewriteKeyOnlyData(prefix, Recording(calls, HashOf(0))).has_value()) << size;
    }
}

// Fragment `index` (1-based) of a key-only DATA_FRAG of `key` (of sequence number 9) in fragments of
// `size` bytes, with its inline QoS on the first; `keyFlag` false makes it a fragment of data.
Bytes KeyFragment(const Bytes& key, std::uint16_t size, std::uint32_t index, const std::vector<Bytes>& parameters,
                  bool keyFlag = true)
{
    Bytes body;
    Put16(body, 0, true);
    Put16(body, 28, true);
    Put32(body, 0, true);
    body.insert(body.end(), {0x00, 0x00, 0x01, 0x02});
    Put32(body, 0, true);
    Put32(body, 9, true);
    Put32(body, index, true);
    Put16(body, 1, true);
    Put16(body, size, true);
    Put32(body, static_cast<std::uint32_t>(key.size()), true);
    const bool first = index == 1 && !parameters.empty();
    if (first) {
        for (const auto& p : parameters) body.insert(body.end(), p.begin(), p.end());
        Put16(body, 0x0001, true);
        Put16(body, 0, true);
    }
    const std::size_t from = (index - 1) * size;
    body.insert(body.end(), key.begin() + static_cast<std::ptrdiff_t>(from),
                key.begin() + static_cast<std::ptrdiff_t>(std::min(key.size(), from + size)));
    Bytes sub = {0x16, static_cast<std::uint8_t>(0x01 | (keyFlag ? 0x04 : 0) | (first ? kQ : 0))};
    Put16(sub, static_cast<std::uint16_t>(body.size()), true);
    sub.insert(sub.end(), body.begin(), body.end());
    return sub;
}

// A key longer than a message comes in fragments, in any order and repeated: each is taken out of its
// message, and the whole key is read once and goes in the last one's place as a rewritten DATA.
TEST(KeyOnlyData, AKeyInFragmentsIsReadWholeOnceInAnyOrder)
{
    Bytes key = {0x00, 0x01, 0x00, 0x00};
    for (int i = 0; i < 40; ++i) key.push_back(static_cast<std::uint8_t>(i));
    const Bytes status = Parameter(0x0071, {0, 0, 0, 1}, true);
    const std::vector<std::vector<std::uint32_t>> orders = {{1, 2, 3}, {3, 1, 2}, {2, 2, 1, 3}};
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::PrintToString(order));
        KeyFragments fragments;
        std::vector<Call> calls;
        const auto read = Recording(calls, HashOf(0xB0));
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Bytes message = Concat({Header(1), kInfoTs, KeyFragment(key, 16, order[i], {status})});
            const auto rewritten = RewriteKeyOnlyData(message, read, {}, &fragments);
            ASSERT_TRUE(rewritten.has_value());
            if (i + 1 < order.size()) {
                EXPECT_EQ(*rewritten, Concat({Header(1), kInfoTs}));
                EXPECT_TRUE(calls.empty());
                continue;
            }
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].key, key);
            EXPECT_EQ(calls[0].sequence, 9);
            const Hash hash = HashOf(0xB0);
            EXPECT_EQ(*rewritten, Concat({Header(1), kInfoTs, Data(true, kQ, 9, {status, Parameter(0x0070, Bytes(hash.begin(), hash.end()), true)}, {})}));
        }
    }
}

Bytes KeyOf(std::size_t size)
{
    Bytes key = {0x00, 0x01, 0x00, 0x00};
    for (std::size_t i = 4; i < size; ++i) key.push_back(static_cast<std::uint8_t>(i * 7));
    return key;
}

// A whole key longer than one submessage can carry (over 64 KiB) is read all the same; one the reader
// does not read goes on in its fragments, as its writer sent them, in the last one's place: the
// reader never misses the sample.
TEST(KeyOnlyData, AKeyOverSixtyFourKiBIsReadOrGoesOnInItsFragments)
{
    const Bytes key = KeyOf(70000);
    constexpr std::uint16_t kSize = 8000;
    const Bytes status = Parameter(0x0071, {0, 0, 0, 1}, true);
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "read" : "not read");
        KeyFragments fragments;
        std::vector<Call> calls;
        const auto reader = Recording(calls, read ? std::optional(HashOf(0xC0)) : std::nullopt);
        std::optional<Bytes> last;
        Bytes all;
        for (std::uint32_t index = 1; index <= 9; ++index) {
            const Bytes fragment = KeyFragment(key, kSize, index, {status});
            all.insert(all.end(), fragment.begin(), fragment.end());
            last = RewriteKeyOnlyData(Concat({Header(1), kInfoTs, fragment}), reader, {}, &fragments);
            ASSERT_TRUE(last.has_value());
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].key, key);
        const Hash hash = HashOf(0xC0);
        const Bytes expected = read ? Data(true, kQ, 9, {status, Parameter(0x0070, Bytes(hash.begin(), hash.end()), true)}, {}) : all;
        EXPECT_EQ(*last, Concat({Header(1), kInfoTs, expected}));
    }
}

// A key too long to reassemble goes on in fragments of data, which Fast DDS reassembles (its own
// handling of key-only fragments keeps no byte), with the key's representation id marked in the first;
// the dispose or unregister in the first fragment's inline QoS is told of.
TEST(KeyOnlyData, AKeyOverTheReadBoundGoesOnInFragmentsOfDataAndItsStatusIsToldOf)
{
    constexpr std::uint16_t kSize = 64000;
    Bytes key = KeyOf(KeyFragments::kMaxKeyBytes + 5);
    Bytes marked = key;
    marked[0] = kUnreadKeyMark;
    const std::uint32_t last = static_cast<std::uint32_t>((key.size() + kSize - 1) / kSize);
    for (const std::uint8_t status : {1, 2}) {
        SCOPED_TRACE(int{status});
        const Bytes parameters = Parameter(0x0071, {0, 0, 0, status}, true);
        KeyFragments fragments;
        std::vector<Call> calls;
        std::vector<std::pair<bool, bool>> told;
        const DisposingFragment note = [&](const Guid&, const SequenceNumber& sequence, std::uint16_t, bool disposes,
                                           bool unregisters) {
            EXPECT_EQ(sequence.Value(), 9);
            told.emplace_back(disposes, unregisters);
        };
        for (const std::uint32_t index : {last, 1u, 2u}) {
            SCOPED_TRACE(index);
            const auto rewritten = RewriteKeyOnlyData(Concat({Header(1), kInfoTs, KeyFragment(key, kSize, index, {parameters})}),
                                                      Recording(calls, HashOf(0)), {}, &fragments, note);
            ASSERT_TRUE(rewritten.has_value());
            EXPECT_TRUE(*rewritten == Concat({Header(1), kInfoTs, KeyFragment(marked, kSize, index, {parameters}, false)}));
        }
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(told, (std::vector<std::pair<bool, bool>>{{status == 1, status == 2}}));
    }
}

// A fragment that claims a sample another size (forged, or of an earlier sample) spoils nothing: the
// sample's real fragments still make its key, whichever came first; the forged claim alone never completes.
TEST(KeyOnlyData, AFragmentClaimingAnotherSampleSizeLeavesTheRealKeyWhole)
{
    Bytes key = {0x00, 0x01, 0x00, 0x00};
    for (int i = 0; i < 40; ++i) key.push_back(static_cast<std::uint8_t>(i));
    const Bytes forged = KeyFragment(KeyOf(100), 16, 2, {});
    for (const bool forgedFirst : {true, false}) {
        SCOPED_TRACE(forgedFirst ? "forged first" : "forged between");
        KeyFragments fragments;
        std::vector<Call> calls;
        const auto read = Recording(calls, HashOf(0xD0));
        std::vector<Bytes> order = {KeyFragment(key, 16, 1, {}), KeyFragment(key, 16, 2, {}), KeyFragment(key, 16, 3, {})};
        order.insert(forgedFirst ? order.begin() : order.begin() + 1, forged);
        for (const auto& fragment : order) RewriteKeyOnlyData(Concat({Header(1), fragment}), read, {}, &fragments);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].key, key);
    }
}

// A fragment of data whose inline QoS disposes or unregisters (a write-dispose sent in fragments) is
// told of and goes on as received; other fragments are not told of.
TEST(KeyOnlyData, AFragmentOfDataThatDisposesIsToldOfAndGoesOnAsReceived)
{
    const Bytes sample = KeyOf(40);
    struct Told {
        std::int64_t sequence;
        bool disposes, unregisters;
    };
    const struct {
        const char* name;
        Bytes fragment;
        std::vector<Told> told;
    } cases[] = {
        {"dispose", KeyFragment(sample, 16, 1, {Parameter(0x0071, {0, 0, 0, 1}, true)}, false), {{9, true, false}}},
        {"dispose and unregister", KeyFragment(sample, 16, 1, {Parameter(0x0071, {0, 0, 0, 3}, true)}, false), {{9, true, true}}},
        {"alive", KeyFragment(sample, 16, 1, {Parameter(0x0071, {0, 0, 0, 0}, true)}, false), {}},
        {"without inline QoS", KeyFragment(sample, 16, 2, {}, false), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Told> told;
        const DisposingFragment note = [&](const Guid&, const SequenceNumber& sequence, std::uint16_t, bool disposes,
                                           bool unregisters) { told.push_back({sequence.Value(), disposes, unregisters}); };
        KeyFragments fragments;
        std::vector<Call> calls;
        EXPECT_FALSE(RewriteKeyOnlyData(Concat({Header(1), c.fragment}), Recording(calls, HashOf(0)), {}, &fragments, note));
        ASSERT_EQ(told.size(), c.told.size());
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i].sequence, c.told[i].sequence);
            EXPECT_EQ(told[i].disposes, c.told[i].disposes);
            EXPECT_EQ(told[i].unregisters, c.told[i].unregisters);
        }
    }
}

// A DATA with the whole sample that disposes or unregisters gives that sample to the sample reader and
// goes through unchanged; one that does neither does not.
TEST(KeyOnlyData, AWriteDisposeGivesItsSampleAndGoesThroughAsReceived)
{
    const Bytes sample = {0x00, 0x01, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    for (const std::uint8_t flags : {0, 1, 2, 3}) {
        SCOPED_TRACE(int{flags});
        const Bytes message = Concat({Header(1), Data(true, kQ | kD, 6, {Parameter(0x0071, {0, 0, 0, flags}, true)}, sample)});
        std::vector<Bytes> given;
        const SampleReader readSample = [&](const Guid&, const SequenceNumber& sequence, std::span<const std::uint8_t> bytes,
                                            std::uint16_t, bool unregisters) {
            EXPECT_EQ(sequence.Value(), 6);
            EXPECT_EQ(unregisters, (flags & 2) != 0);
            given.emplace_back(bytes.begin(), bytes.end());
        };
        std::vector<Call> calls;
        EXPECT_FALSE(RewriteKeyOnlyData(message, Recording(calls, HashOf(0)), readSample).has_value());
        EXPECT_EQ(given, flags == 0 ? std::vector<Bytes>{} : std::vector<Bytes>{sample});
    }
}

}  // namespace
}  // namespace mw
