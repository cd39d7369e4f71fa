// Key hashes of received serialized samples: computed as a bounded decode, with the 4-byte wide
// character retry only for types that hold wide characters.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "middleware/cdr/Cdr.h"
#include "middleware/transport/keys/SerializedKey.h"

namespace mw {
namespace {

DynamicTypePtr P(TypeKind kind) { return DynamicType::Primitive(kind); }

std::vector<std::uint8_t> Le32(std::vector<std::uint8_t> bytes, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return bytes;
}

TEST(SerializedKey, WideCharactersOfEitherWidthGiveTheSameHash)
{
    const auto type = DynamicType::Structure("Named", {{.name = "name", .type = DynamicType::WString(), .isKey = true},
                                                       {.name = "v", .type = P(TypeKind::INT32)}});
    DynamicData sample(type);
    sample.SetWString("name", u"\u00fcber");
    sample.SetInt32("v", 3);
    for (std::uint8_t width : {2, 4}) {
        const auto bytes = ToCdrBuffer(sample, Encoding{CdrVersion::XCDR1, true}, CdrOptions{width});
        EXPECT_EQ(KeyHashOfSerialized(type, bytes), ComputeKeyHash(sample)) << int{width};
    }
}

// A sample announcing a thousand empty elements of a large type is refused like its decode, not after
// taking hundreds of megabytes (twice).
TEST(SerializedKey, AHostileSampleIsRefusedWithinTheDecodeBudget)
{
    const auto element = DynamicType::Structure("Elem", {{.name = "a", .type = DynamicType::Array(P(TypeKind::INT32), {100000})}},
                                                nullptr, Extensibility::APPENDABLE);
    const auto type = DynamicType::Structure("Keyed", {{.name = "id", .type = P(TypeKind::INT32), .isKey = true},
                                                       {.name = "s", .type = DynamicType::Sequence(element)}});
    auto bytes = Le32(Le32(Le32({0x00, 0x07, 0x00, 0x00}, 7), 4 + 4 * 1000), 1000);
    bytes.resize(bytes.size() + 4 * 1000, 0);
    EXPECT_EQ(bytes.size(), 4016u);
    EXPECT_THAT([&] { KeyHashOfSerialized(type, bytes); },
                testing::ThrowsMessage<CdrError>(testing::HasSubstr("sequence of 1000 elements would take")));
}

// A writer's serialized key (the key members alone, behind an encapsulation header) and a key hash that
// is the key itself give a sample of the full type with those key members and every other at its default.
struct KeyCase {
    const char* name;
    DynamicTypePtr type;
    std::function<void(DynamicData&)> fill;  // key and non-key members
    std::vector<std::uint8_t> serializedKey;  // as a writer sends it
    bool hashHoldsKey;
};

std::vector<KeyCase> KeyCases()
{
    const auto tag = DynamicType::Structure("Tag", {{.name = "id", .type = P(TypeKind::INT32), .isKey = true},
                                                   {.name = "name", .type = DynamicType::String(7), .isKey = true},
                                                   {.name = "count", .type = P(TypeKind::INT32)}});
    const auto reading = DynamicType::Structure("Reading", {{.name = "id", .type = P(TypeKind::INT32), .isKey = true},
                                                           {.name = "name", .type = DynamicType::String(), .isKey = true},
                                                           {.name = "value", .type = P(TypeKind::FLOAT64)}});
    // Key members out of declaration order: the key is serialized by member id.
    const auto inner = DynamicType::Structure("Inner", {{.name = "b", .id = 5, .type = P(TypeKind::INT16)},
                                                       {.name = "a", .id = 2, .type = P(TypeKind::BYTE), .isKey = true}});
    const auto outer = DynamicType::Structure("Outer", {{.name = "note", .id = 1, .type = DynamicType::String()},
                                                       {.name = "inner", .id = 7, .type = inner, .isKey = true},
                                                       {.name = "id", .id = 3, .type = P(TypeKind::UINT32), .isKey = true}});
    return {
        {"IntegerAndBoundedString", tag,
         [](DynamicData& d) { d.SetInt32("id", 11); d.SetString("name", "ab"); d.SetInt32("count", 4); },
         {0x00, 0x01, 0x00, 0x00, 11, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 0}, true},
        {"IntegerAndUnboundedString", reading,
         [](DynamicData& d) { d.SetInt32("id", 13); d.SetString("name", "thirteen"); d.SetFloat64("value", 2.5); },
         {0x00, 0x01, 0x00, 0x03, 13, 0, 0, 0, 9, 0, 0, 0, 't', 'h', 'i', 'r', 't', 'e', 'e', 'n', 0, 0, 0, 0}, false},
        {"NestedKeyByMemberId", outer,
         [](DynamicData& d) { d.SetString("note", "x"); d.SetUInt32("id", 0x01020304); d.Loan("inner").SetByte("a", 9); d.Loan("inner").SetInt16("b", 5); },
         {0x00, 0x00, 0x00, 0x00, 1, 2, 3, 4, 9, 0, 0, 0}, true},
    };
}

void ExpectKeyOnly(const DynamicData& actual, const DynamicData& full)
{
    DynamicData expected(full.TypePtr());
    for (const auto& m : full.Type().AllMembers())
        if (m.isKey) expected.SetValue(ById(m.id), full.Value(ById(m.id)));
    // A key member of structure type holds only its own key members.
    if (auto* inner = full.Type().FindMember("inner")) {
        expected.Loan(ById(inner->id)).SetInt16("b", 0);
    }
    EXPECT_EQ(ToCdrBuffer(actual, Encoding{}), ToCdrBuffer(expected, Encoding{}));
    EXPECT_EQ(ComputeKeyHash(actual), ComputeKeyHash(full));
}

TEST(SerializedKey, KeysFromASerializedKeyOrAKeyHashHoldTheKeyMembersOnly)
{
    for (const auto& c : KeyCases()) {
        SCOPED_TRACE(c.name);
        DynamicData full(c.type);
        c.fill(full);
        ExpectKeyOnly(SampleOfSerializedKey(c.type, c.serializedKey, 2), full);
        const auto fromHash = SampleOfKeyHash(c.type, ComputeKeyHash(full));
        ASSERT_EQ(fromHash.has_value(), c.hashHoldsKey);
        if (fromHash) ExpectKeyOnly(*fromHash, full);
        // A key source carries the key to a reader's holder sample.
        DynamicData holder(c.type);
        ASSERT_TRUE(FillKeyMembers(KeySourceOf(SampleOfSerializedKey(c.type, c.serializedKey, 2), 2), 2, holder));
        ExpectKeyOnly(holder, full);
    }
}

TEST(SerializedKey, BytesThatAreNoKeyOfTheTypeAreRefused)
{
    const auto c = KeyCases().front();
    const auto unkeyed = DynamicType::Structure("Plain", {{.name = "v", .type = P(TypeKind::INT32)}});
    const std::vector<std::uint8_t> key = c.serializedKey;
    // Every proper prefix is truncated.
    for (std::size_t size = 0; size < key.size() - 1; ++size)
        EXPECT_THROW(SampleOfSerializedKey(c.type, std::span(key).first(size), 2), CdrError) << size;
    // Fast DDS writers send a parameter list with the key hash and status there.
    const std::vector<std::uint8_t> parameters = {0x00, 0x03, 0x00, 0x00, 0x70, 0x00, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,
                                                  9, 10, 11, 12, 13, 14, 15, 16, 0x71, 0x00, 0x04, 0x00, 0, 0, 0, 1, 1, 0, 0, 0};
    EXPECT_THROW(SampleOfSerializedKey(c.type, parameters, 2), CdrError);
    EXPECT_THAT([&] { SampleOfSerializedKey(c.type, std::vector<std::uint8_t>{0x7f, 0x01, 0, 0, 1, 0, 0, 0}, 2); },
                testing::ThrowsMessage<CdrError>(testing::HasSubstr("unsupported encapsulation id 0x7f01 of a serialized key")));
    EXPECT_THAT([&] { SampleOfSerializedKey(unkeyed, key, 2); },
                testing::ThrowsMessage<CdrError>(testing::HasSubstr("type Plain has no key")));
    EXPECT_FALSE(SampleOfKeyHash(unkeyed, {}).has_value());
}

}  // namespace
}  // namespace mw
