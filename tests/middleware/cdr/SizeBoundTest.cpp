// The bound on a type's serialized size, checked against our encoder: a sample filled to every bound,
// encoded in each encoding and width of wide characters, never takes more than the bound says.

#include <gtest/gtest.h>

#include "middleware/cdr/Cdr.h"
#include "middleware/types/SerializedSizeBound.h"

namespace mw {
namespace {

MemberDescriptor Member(std::string name, DynamicTypePtr type, std::vector<std::int64_t> labels = {}) {
    MemberDescriptor m;
    m.name = std::move(name);
    m.type = std::move(type);
    m.labels = std::move(labels);
    return m;
}

DynamicTypePtr FullType(Extensibility extensibility, std::uint32_t stringBound) {
    // A character before each double and 8-byte integer: the most padding.
    auto point = DynamicType::Structure("T::Point", {Member("c", DynamicType::Primitive(TypeKind::CHAR8)),
                                                     Member("x", DynamicType::Primitive(TypeKind::FLOAT64))});
    auto choice = DynamicType::Union("T::Choice", DynamicType::Primitive(TypeKind::INT32),
                                     {Member("n", DynamicType::Primitive(TypeKind::INT64), {1}),
                                      Member("s", DynamicType::String(8), {2})});
    return DynamicType::Structure(
        "T::Full",
        {Member("b", DynamicType::Primitive(TypeKind::BYTE)), Member("l", DynamicType::Primitive(TypeKind::INT64)),
         Member("s", DynamicType::String(stringBound)), Member("w", DynamicType::WString(5)),
         Member("points", DynamicType::Sequence(point, 3)),
         Member("grid", DynamicType::Array(DynamicType::Primitive(TypeKind::INT16), {2, 3})),
         Member("choice", choice), Member("tail", DynamicType::Primitive(TypeKind::CHAR8))},
        nullptr, extensibility);
}

TEST(SerializedSizeBound, ASampleFilledToEveryBoundFitsInEveryEncoding) {
    const auto type = FullType(Extensibility::FINAL, 10);
    DynamicData sample(type);
    sample.SetString("s", std::string(10, 's'));
    sample.SetWString("w", u"wwwww");
    auto& points = sample.Loan("points");
    points.SetLength(3);
    auto& choice = sample.Loan("choice");
    choice.SetDiscriminator(2);
    choice.SetString("s", "ssssssss");
    const auto bound = MaxSerializedSize(type);
    ASSERT_TRUE(bound.has_value());
    for (const auto version : {CdrVersion::XCDR1, CdrVersion::XCDR2})
        for (const bool little : {true, false})
            for (const std::uint8_t wcharSize : {2, 4}) {
                const auto bytes = ToCdrBuffer(sample, Encoding{version, little}, CdrOptions{wcharSize});
                EXPECT_LE(bytes.size(), *bound) << "XCDR" << int(version) << " wchar " << int(wcharSize);
            }
    // Not so loose that it means nothing.
    EXPECT_LT(*bound, 1000u);
}

TEST(SerializedSizeBound, TypesThatDoNotBoundTheirSamplesHaveNoBound) {
    EXPECT_FALSE(MaxSerializedSize(FullType(Extensibility::FINAL, kUnbounded)).has_value());
    // A writer's version of an appendable or mutable type may hold more members.
    EXPECT_FALSE(MaxSerializedSize(FullType(Extensibility::APPENDABLE, 10)).has_value());
    EXPECT_FALSE(MaxSerializedSize(FullType(Extensibility::MUTABLE, 10)).has_value());
    EXPECT_FALSE(MaxSerializedSize(DynamicType::Sequence(DynamicType::Primitive(TypeKind::BYTE))).has_value());
    EXPECT_TRUE(MaxSerializedSize(DynamicType::Alias("T::Bytes", DynamicType::Sequence(DynamicType::Primitive(TypeKind::BYTE), 4)))
                    .has_value());
}

}  // namespace
}  // namespace mw
