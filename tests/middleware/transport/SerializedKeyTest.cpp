// Key hashes of received serialized samples: computed as a bounded decode, with the 4-byte wide
// character retry only for types that hold wide characters.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "middleware/cdr/Cdr.h"
#include "middleware/transport/SerializedKey.h"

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

}  // namespace
}  // namespace mw
