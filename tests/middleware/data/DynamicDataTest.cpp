/*
 * Exercises DynamicData, a value built from a DynamicType, against one shared record type. That
 * type nests an enumeration, an alias, optional members, a union, bounded and unbounded sequences,
 * a two-dimensional array, bounded narrow and wide strings, and wide primitives. The builder
 * functions at the top compose those types, and each test constructs fresh data from them, so no
 * state carries from one test to the next. Members are reached by name, by id or by one-based
 * position. Nested values are edited in place through Loan and read through Value, and each misuse
 * is expected to throw DataError, often with a message fragment the tests match.
 */
#include "middleware/data/DynamicData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace mw;
using testing::HasSubstr;
using testing::ThrowsMessage;

namespace {

// Shorthand for a primitive type of the given kind, used by every builder below.
DynamicTypePtr P(TypeKind k) { return DynamicType::Primitive(k); }

// The literal values are not contiguous (1, 5, 10), and the default literal is ACTIVE, so a fresh
// member of this type reads 5 rather than the lowest value.
DynamicTypePtr Mode() { return DynamicType::Enumeration("Mode", {{"IDLE", 1}, {"ACTIVE", 5}, {"FAULT", 10}}, "ACTIVE"); }

DynamicTypePtr Point() {
    // Two float64 members, used directly for origin and route and behind an alias for where.
    return DynamicType::Structure("Point", {{.name = "x", .type = P(TypeKind::FLOAT64)}, {.name = "y", .type = P(TypeKind::FLOAT64)}});
}

DynamicTypePtr Command(bool withDefault) {
    // The discriminator value picks the member: label 1 selects idle and label 5 selects target,
    // whose string holds at most 8 characters.
    std::vector<MemberDescriptor> members = {{.name = "idle", .type = P(TypeKind::UINT32), .labels = {1}},
                                             {.name = "target", .type = DynamicType::String(8), .labels = {5}}};
    // With the default member, a discriminator matching no label (FAULT, 10) selects code; without
    // it, such a value selects nothing, which the strict-union test relies on.
    if (withDefault) members.push_back({.name = "code", .type = P(TypeKind::INT16), .isDefaultLabel = true});
    return DynamicType::Union(withDefault ? "Command" : "StrictCommand", Mode(), members);
}

DynamicTypePtr Record() {
    // Thirteen members. Only id carries an explicit id (10), so later members number on from it.
    // Trim and origin are the only optional members, and id is the key.
    return DynamicType::Structure(
        "Record", {{.name = "id", .id = 10, .type = P(TypeKind::INT32), .isKey = true},
                   {.name = "mode", .type = Mode()},
                   {.name = "where", .type = DynamicType::Alias("Where", Point())},
                   {.name = "trim", .type = P(TypeKind::INT16), .isOptional = true},
                   {.name = "origin", .type = Point(), .isOptional = true},
                   {.name = "cmd", .type = Command(true)},
                   {.name = "values", .type = DynamicType::Sequence(P(TypeKind::INT32), 3)},
                   {.name = "route", .type = DynamicType::Sequence(Point())},
                   {.name = "grid", .type = DynamicType::Array(P(TypeKind::INT16), {2, 3})},
                   {.name = "label", .type = DynamicType::String(4)},
                   {.name = "wide", .type = DynamicType::WString(2)},
                   {.name = "big", .type = P(TypeKind::FLOAT128)},
                   {.name = "wc", .type = P(TypeKind::CHAR16)}});
}

TEST(DynamicData, MembersByNameIdAndPosition) {
    DynamicData d(Record());
    d.SetInt32("id", 7);
    EXPECT_EQ(d.GetInt32(ById(10)), 7);
    // Positions are one-based, so AtPosition(1) reaches id, the same slot that ById(10) reaches.
    EXPECT_EQ(d.GetInt32(AtPosition(1)), 7);
    d.SetInt32(AtPosition(1), -1);
    EXPECT_EQ(d.GetInt32("id"), -1);
    // The count includes trim and origin, which are still unset here.
    EXPECT_EQ(d.MemberCount(), 13u);
    // Ids follow the first explicit one.
    EXPECT_EQ(d.Type().FindMember("mode")->id, 11u);
    EXPECT_EQ(d.MemberKind("where"), TypeKind::STRUCTURE);  // aliases resolved
    // Loan returns a reference into d, so the write lands in the nested Point that Value then
    // reads back.
    d.Loan("where").SetFloat64("x", 2.5);
    EXPECT_EQ(d.Value("where").GetFloat64("x"), 2.5);
    EXPECT_THAT([&] { (void)d.GetInt32("nope"); }, ThrowsMessage<DataError>(HasSubstr("no member 'nope'")));
    // int32 is not readable as int64, so reads do not widen across kinds; the float32 write below
    // is refused the same way.
    EXPECT_THAT([&] { (void)d.GetInt64("id"); }, ThrowsMessage<DataError>(HasSubstr("is int32, not readable as int64")));
    EXPECT_THROW(d.SetFloat32("id", 1.0f), DataError);
}

TEST(DynamicData, EnumerationsAreInt32WithTheirDefaultLiteral) {
    DynamicData d(Record());
    // A fresh enumeration member holds its default literal's value, ACTIVE = 5, and is readable
    // through the int32 accessor.
    EXPECT_EQ(d.GetInt32("mode"), 5);
    // SetEnum takes the literal's integer value, here FAULT.
    d.SetEnum("mode", 10);
    EXPECT_EQ(d.GetEnum("mode"), 10);
    EXPECT_EQ(d.MemberKind("mode"), TypeKind::ENUMERATION);
}

TEST(DynamicData, OptionalMembersStartUnsetAndBecomePresentWhenWritten) {
    DynamicData d(Record());
    EXPECT_FALSE(d.MemberExists("trim"));
    // Reading an unset optional throws, with exactly this message rather than a default value.
    EXPECT_THAT([&] { (void)d.GetInt16("trim"); }, ThrowsMessage<DataError>(testing::StrEq("uninitialized optional value")));
    d.SetInt16("trim", -3);
    EXPECT_TRUE(d.MemberExists("trim"));
    EXPECT_EQ(d.GetInt16("trim"), -3);
    // ClearMember returns the optional member to unset, so it no longer exists.
    d.ClearMember("trim");
    EXPECT_FALSE(d.MemberExists("trim"));
    // Loaning an unset optional structure gives its default value and makes it present.
    EXPECT_EQ(d.Loan("origin").GetFloat64("y"), 0.0);
    EXPECT_TRUE(d.MemberExists("origin"));
    // A required member exists from construction, and an unknown name reports false instead of
    // throwing.
    EXPECT_TRUE(d.MemberExists("id"));
    EXPECT_FALSE(d.MemberExists("nope"));
}

TEST(DynamicData, UnionSelectsByLabelThenDefault) {
    DynamicData u(Command(true));
    // A fresh union's discriminator is 1, the label of idle, so idle starts selected.
    EXPECT_EQ(u.Discriminator(), 1);
    EXPECT_EQ(u.SelectedMember()->name, "idle");
    u.SetDiscriminator(5);
    EXPECT_EQ(u.SelectedMember()->name, "target");
    // No label matches: the default member, with the real value kept.
    u.SetDiscriminator(10);
    EXPECT_EQ(u.SelectedMember()->name, "code");
    EXPECT_EQ(u.Discriminator(), 10);
    u.SetInt16("code", 300);
    EXPECT_EQ(u.GetInt16("code"), 300);
    // Writing another member selects it and sets its label.
    u.SetString("target", "dock");
    EXPECT_EQ(u.Discriminator(), 5);
    EXPECT_TRUE(u.MemberExists("target"));
    EXPECT_FALSE(u.MemberExists("code"));
    // Reading a member that is not selected throws rather than returning a default.
    EXPECT_THAT([&] { (void)u.GetUInt32("idle"); }, ThrowsMessage<DataError>(HasSubstr("'idle' is not selected")));
    // A union counts only its selected member.
    EXPECT_EQ(u.MemberCount(), 1u);
}

TEST(DynamicData, UnionWithoutDefaultSelectsNothingForAnUnknownLabel) {
    DynamicData u(Command(false));
    u.SetDiscriminator(10);
    // No label is 10 and there is no default member, so nothing is selected and the member count
    // is zero.
    EXPECT_EQ(u.SelectedMember(), nullptr);
    EXPECT_EQ(u.MemberCount(), 0u);
    // The discriminator type is int16, so values are range-checked against it: 70000 is refused,
    // while -1 fits and is kept with its sign.
    auto i16 = DynamicType::Union("Small", P(TypeKind::INT16), {{.name = "a", .type = P(TypeKind::INT32), .labels = {1}}});
    DynamicData s(i16);
    EXPECT_THAT([&] { s.SetDiscriminator(70000); }, ThrowsMessage<DataError>(HasSubstr("does not fit its int16 type")));
    s.SetDiscriminator(-1);
    EXPECT_EQ(s.Discriminator(), -1);
}

TEST(DynamicData, SequencesChangeLengthWithinTheirBound) {
    DynamicData d(Record());
    DynamicData& values = d.Loan("values");
    // Growing to two adds default elements; position 1 is never written and stays 0.
    values.SetLength(2);
    values.SetInt32(AtPosition(2), 9);
    values.SetInt32(AtPosition(3), 4);  // one past the end grows the sequence
    EXPECT_EQ(values.Length(), 3u);
    // values was built with bound 3, so a length of 4 is refused.
    EXPECT_THAT([&] { values.SetLength(4); }, ThrowsMessage<DataError>(HasSubstr("exceeds the sequence bound 3")));
    // Position 5 is two past the end, which does not grow the sequence and throws.
    EXPECT_THROW(values.SetInt32(AtPosition(5), 1), DataError);
    // Reads never grow: position 4 is past the length of 3.
    EXPECT_THAT([&] { (void)values.GetInt32(AtPosition(4)); }, ThrowsMessage<DataError>(HasSubstr("out of range (length 3)")));
    std::vector<std::int32_t> all;
    // GetValues copies every element in order, including the defaulted first one.
    d.GetValues("values", all);
    EXPECT_EQ(all, (std::vector<std::int32_t>{0, 9, 4}));
    const std::vector<std::int32_t> four = {1, 2, 3, 4};
    // A bulk write of four elements exceeds the bound of three and throws.
    EXPECT_THROW(d.SetValues<std::int32_t>("values", four), DataError);
    DynamicData& route = d.Loan("route");
    route.SetLength(2);
    // Elements of a structure sequence are loaned by position, just as structure members are.
    route.Loan(AtPosition(2)).SetFloat64("y", -1.0);
    EXPECT_EQ(d.Value("route").Value(AtPosition(2)).GetFloat64("y"), -1.0);
    // Shrinking drops trailing elements, so position 2 no longer exists.
    route.SetLength(1);
    EXPECT_EQ(route.MemberCount(), 1u);
    EXPECT_FALSE(route.MemberExists(AtPosition(2)));
}

TEST(DynamicData, ArraysAreFlatRowMajorWithFixedLength) {
    DynamicData d(Record());
    DynamicData& grid = d.Loan("grid");
    // The 2 by 3 array flattens to 2 × 3 = 6 elements.
    EXPECT_EQ(grid.Length(), 6u);
    // Position 6 is the last flat element; all the others keep their default 0.
    grid.SetInt16(AtPosition(6), 7);
    const std::vector<std::int16_t> expected = {0, 0, 0, 0, 0, 7};
    std::vector<std::int16_t> got;
    grid.GetValues(got);
    EXPECT_EQ(got, expected);
    // An array's length is fixed, so SetLength to another length and a bulk write of the wrong
    // count both throw.
    EXPECT_THROW(grid.SetLength(5), DataError);
    EXPECT_THROW(grid.SetValues<std::int16_t>(std::vector<std::int16_t>{1, 2}), DataError);
    std::vector<std::int32_t> wrongType;
    // Bulk reads need a vector of the element type, int16, and an int32 vector is refused.
    EXPECT_THROW(grid.GetValues(wrongType), DataError);
}

TEST(DynamicData, StringsKeepTheirBound) {
    DynamicData d(Record());
    // A string of exactly the bound, four characters, fits; five throws.
    d.SetString("label", "abcd");
    EXPECT_EQ(d.GetString("label"), "abcd");
    EXPECT_THAT([&] { d.SetString("label", "abcde"); }, ThrowsMessage<DataError>(HasSubstr("exceeds the bound 4")));
    d.SetWString("wide", u"\U0001F600");  // one character, two UTF-16 code units
    // The bound of 2 counts UTF-16 code units, so this single character fills it and three units
    // are refused.
    EXPECT_EQ(d.GetWString("wide").size(), 2u);
    EXPECT_THROW(d.SetWString("wide", u"abc"), DataError);
    d.SetChar16("wc", u'\u6771');
    // A char16 member reads back through the uint16 accessor, with the same code unit.
    EXPECT_EQ(d.GetUInt16("wc"), 0x6771);
}

TEST(DynamicData, Float128KeepsItsBytes) {
    DynamicData d(Record());
    // The value is also kept as 16 raw bytes, with sign and exponent in the highest indices, as
    // the byte checks below show.
    d.SetFloat128("big", 1.5L);
    EXPECT_EQ(d.GetFloat128("big"), 1.5L);
    const Float128Bits bits = d.GetFloat128Bits("big");
    EXPECT_EQ(bits.bytes[15], 0x3F);  // sign 0, exponent 0x3FFF
    EXPECT_EQ(bits.bytes[14], 0xFF);
    EXPECT_EQ(bits.bytes[13], 0x80);  // fraction .1 binary
}

TEST(DynamicData, CopiesAreIndependentAndClearRestoresDefaults) {
    DynamicData d(Record());
    d.SetInt32("id", 3);
    d.SetInt16("trim", 1);
    d.Loan("cmd").SetString("target", "x");
    // Copy detaches the nested union, so the later change of d's discriminator does not reach it.
    DynamicData copy = d.Copy("cmd");
    EXPECT_EQ(copy.GetString("target"), "x");
    d.Loan("cmd").SetDiscriminator(1);
    EXPECT_EQ(copy.Discriminator(), 5);
    // Copying the whole DynamicData gives an equal value whose later changes leave d untouched.
    DynamicData whole = d;
    EXPECT_EQ(whole, d);
    whole.SetInt32("id", 4);
    EXPECT_FALSE(whole == d);
    // SetValue replaces a member with a value of the same type; the Point-typed member where
    // refuses the Command copy.
    d.SetValue("cmd", copy);
    EXPECT_EQ(d.Value("cmd").GetString("target"), "x");
    EXPECT_THROW(d.SetValue("where", copy), DataError);
    // A same-named type built elsewhere may differ from the member's and may be released first.
    DynamicData stranger(Record());
    stranger.Loan("cmd").SetString("target", "y");
    EXPECT_THROW(d.SetValue("cmd", stranger.Copy("cmd")), DataError);
    // The refused write leaves d's cmd exactly as it was.
    EXPECT_EQ(d.Value("cmd").GetString("target"), "x");
    d.Clear();
    // Clear returns every member to its construction state, which also unsets the optional trim.
    EXPECT_EQ(d, DynamicData(Record()));
    EXPECT_FALSE(d.MemberExists("trim"));
}

TEST(DynamicData, CopyOfANestedValueOutlivesItsHolderAndType) {
    auto holder = std::make_unique<DynamicData>(Record());
    holder->Loan("where").SetFloat64("y", 4.5);
    const DynamicData copy = holder->Copy("where");
    // Constructing from the Value reference is the other way to take a nested copy.
    const DynamicData viaConstructor(holder->Value("where"));
    holder.reset();  // the last hold on Record and its member types, but for the copies
    EXPECT_EQ(copy.GetFloat64("y"), 4.5);
    EXPECT_EQ(viaConstructor.GetFloat64("y"), 4.5);
    // Both copies keep their own hold on the Point type, so they stay readable and named after
    // their holder is gone.
    EXPECT_EQ(copy.Type().Name(), "Point");
}

TEST(DynamicData, BulkReadsOfBooleansAsBytes) {
    // An unbounded sequence of booleans.
    auto t = DynamicType::Sequence(P(TypeKind::BOOLEAN));
    DynamicData s(t);
    const bool values[] = {true, false, true};
    // SetValues accepts a plain array of bool and sets the length to its three elements.
    s.SetValues<bool>(values);
    std::vector<std::uint8_t> bytes;
    // In bulk, booleans read as one byte each: 1 for true and 0 for false.
    s.GetValues(bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 1}));
    EXPECT_TRUE(s.GetBoolean(AtPosition(3)));
}

}  // namespace
