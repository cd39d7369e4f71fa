// Injected samples: what the caller gives is what the codec carries and the dissection shows again,
// from JSON text and from field maps, for every kind the injector handles.

#include <gtest/gtest.h>

#include "InjectionTestSupport.h"
#include "middleware/cdr/Cdr.h"

namespace {

using mw::AtPosition;
using mw::DynamicData;
using nlohmann::json;

// Wraps a member object under "SampleData", the top-level key every input in these tests uses;
// e.g. Data({{"i16", -5}}) gives {"SampleData": {"i16": -5}}.
json Data(const json& fields) { return json{{"SampleData", fields}}; }

// Every member of the rich type set (the optional structure left out).
const json kRich = json::parse(R"({
  "id": 7, "label": "base", "b": true, "o": 255, "i16": -32768, "u16": 65535, "i32": -2147483648,
  "u32": 4294967295, "i64": -9223372036854775808, "u64": 18446744073709551615, "f32": 1.5, "f64": -2.25,
  "c": "Z", "wc": 937, "color": 20, "text": "hello", "wide": "\u00c0\u00c9\u00ce\u00d5",
  "shape": {"discriminator": 3, "corner": {"x": 1.0, "y": -2.5}},
  "pick": {"discriminator": 10, "g": -7}, "opt": 5,
  "points": [{"x": 1.0, "y": 2.0}, {"x": 3.0, "y": 4.0}],
  "rows": [[1, 2, 3], [], [-4]], "grid": [1, 2, 3, 4, 5, 6], "cube": [0, 1, 2, 3, 4, 5, 6, 7],
  "shapes": [{"discriminator": 1, "radius": 0.5}, {"discriminator": 9, "note": "other"}],
  "names": ["ab", "cdef"], "colors": [0, 10, 20], "samples": [-1, 0, 1], "u8s": [0, 128, 255], "last": 42
})");

// Dumps the dissection's SampleData and parses it again, so the comparison is between two parsed
// json values, as kRich is.
json Redissected(const DynamicData& sample) { return json::parse(Dissect(sample).SampleData().dump()); }

// kRich holds each integer kind at an extreme, e.g. i64 -9223372036854775808 and u64
// 18446744073709551615, so any narrowing or sign loss on the way through a codec breaks one of the
// two equalities below.
TEST(Injector, EveryKindCrossesTheCodecAndDissectsBackToTheInput) {
    const Injection injection;
    const DynamicData sample = injection.Fill(Data(kRich), true);
    for (const auto version : {mw::CdrVersion::XCDR1, mw::CdrVersion::XCDR2}) {
        SCOPED_TRACE(static_cast<int>(version));
        const auto bytes = mw::ToCdrBuffer(sample, mw::Encoding{version, true});
        // The decoder is given only the processor's dynamic type and the bytes, so equality with
        // sample shows that the buffer alone carries every value.
        const DynamicData decoded = mw::FromCdrBuffer(injection.processor->dynamicType, bytes);
        EXPECT_EQ(decoded, sample);
        // Comparing with kRich, not with the sample's own dissection, checks that the dissection
        // writes each kind back in the form the input used, enums as numbers and the wide string
        // as text.
        EXPECT_EQ(Redissected(decoded), kRich);
    }
}

TEST(Injector, TheFieldMapTheDissectionWritesFillsTheSameSample) {
    // Union members of one label each: their MAP keys carry no label marker. An empty inner sequence
    // has no MAP entry at all, so the map would have a gap there.
    json fields = kRich;
    // The test's comment explains why: an empty row has no map entry and would leave a gap.
    fields["rows"][1] = {5};
    // kRich's shape uses discriminator 3, the second label of corner, so both unions move to the
    // single-label radius branch.
    fields["shape"] = {{"discriminator", 1}, {"radius", 2.5}};
    fields["shapes"][1] = {{"discriminator", 1}, {"radius", -1.0}};
    const Injection injection;
    const DynamicData fromJson = injection.Fill(Data(fields));
    const FieldMap map = Dissect(fromJson).Map();
    // grid is 2x3 in row order, so [1][2] is offset 1*3+2 = 5, value 6; cube is 2x2x2, so
    // [1][1][0] is offset 1*4+1*2+0 = 6, value 6.
    ASSERT_EQ(map.at("SampleData.grid[1][2]"), "6");
    ASSERT_EQ(map.at("SampleData.cube[1][1][0]"), "6");
    // The two ASSERTs pin the map's key spelling for nested indices first, so a spelling mismatch
    // fails there rather than as an unequal sample.
    EXPECT_EQ(injection.FillMap(map, true), fromJson);
}

TEST(Injector, JsonValuesAndTheirTextsFillTheSameSample) {
    const Injection injection;
    // Each value is given here in one form and in the map in the other: color as "GREEN(10)"
    // against "10", the discriminator as 0 against "RED(0)", b as true against "TRUE".
    const DynamicData fromJson =
        injection.FillText(R"j({"SampleData": {"b": true, "i16": -5, "f64": 0.1, "color": "GREEN(10)", "c": "x",
                               "samples": [5, -6], "pick": {"discriminator": 0, "r": 200}}})j");
    const DynamicData fromMap = injection.FillMap({{"SampleData.b", "TRUE"},
                                                   {"SampleData.i16", "-5"},
                                                   {"SampleData.f64", "0.1"},
                                                   {"SampleData.color", "10"},
                                                   {"SampleData.c", "x"},
                                                   {"SampleData.samples[0]", "5"},
                                                   {"SampleData.samples[1]", "-6"},
                                                   {"SampleData.pick.discriminator", "RED(0)"},
                                                   {"SampleData.pick.r", "200"}});
    EXPECT_EQ(fromJson, fromMap);
    EXPECT_TRUE(fromJson.GetBoolean("b"));
    // "GREEN(10)" stores 10, the number in the parentheses.
    EXPECT_EQ(fromJson.GetEnum("color"), 10);
    EXPECT_EQ(fromJson.Value("pick").GetByte("r"), 200);
}

TEST(Injector, InputWithoutSampleDataLeavesEveryDefault) {
    const Injection injection;
    DynamicData cleared(injection.processor->dynamicType);
    cleared.Clear();
    // The inputs are an empty object, JSON null, a different top key and an empty SampleData; each
    // must equal a sample built from the type and then cleared.
    for (const char* text : {"{}", "null", R"({"Other": {"i32": 1}})", R"({"SampleData": {}})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(injection.FillText(text), cleared);
    }
}

TEST(Injector, MultiDimensionalArraysTakeNestedRowsAtTheirPositions) {
    const Injection injection;
    const DynamicData flat = injection.FillText(R"({"SampleData": {"grid": [1, 2, 3, 4, 5, 6]}})");
    EXPECT_EQ(injection.FillText(R"({"SampleData": {"grid": [[1, 2, 3], [4, 5, 6]]}})"), flat);
    // A short row leaves the rest of its row at the default rather than shifting the next row into it.
    const DynamicData shortRow = injection.FillText(R"({"SampleData": {"grid": [[1, 2], [4, 5, 6]]}})");
    std::vector<std::int32_t> values;
    shortRow.GetValues("grid", values);
    // The short first row [1, 2] leaves offset 2 at 0, and the second row still starts at offset
    // 3.
    EXPECT_EQ(values, (std::vector<std::int32_t>{1, 2, 0, 4, 5, 6}));
    const DynamicData cube = injection.FillText(R"({"SampleData": {"cube": [[[1, 2], [3, 4]], [[5, 6], [7, 8]]]}})");
    std::vector<std::uint8_t> bytes;
    cube.GetValues("cube", bytes);
    // Three nesting levels flatten in row order, giving bytes 1 to 8 in sequence.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Injector, UnionDiscriminatorSelectsItsBranchAsGiven) {
    const Injection injection;
    struct Case {
        const char* shape;
        std::int64_t discriminator;
        const char* member;
    };
    const Case cases[] = {
        // A discriminator without a member value selects its branch with the member's default.
        {R"({"discriminator": 2})", 2, "corner"},
        // The second label of a member stays the discriminator that is sent.
        {R"({"discriminator": 3, "corner": {"x": 1}})", 3, "corner"},
        // A value no label has selects the default case and is sent as given.
        {R"({"discriminator": -40, "note": "n"})", -40, "note"},
        // No discriminator: the first member in type order that has a value.
        {R"({"note": "n", "radius": 2})", 1, "radius"},
        // Union members take an empty text as the default value.
        {R"({"radius": ""})", 1, "radius"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        // Only shape is given within SampleData; every other member is left out.
        const DynamicData sample = injection.Fill(Data({{"shape", json::parse(c.shape)}}));
        const DynamicData& shape = sample.Value("shape");
        EXPECT_EQ(shape.Discriminator(), c.discriminator);
        ASSERT_NE(shape.SelectedMember(), nullptr);
        EXPECT_EQ(shape.SelectedMember()->name, c.member);
    }
    // With two members and no discriminator, radius is the one filled, and Failure on the same
    // input must name note as unused, with the exact trailing " ; ".
    const DynamicData twoMembers = injection.Fill(Data({{"shape", {{"note", "n"}, {"radius", 2}}}}));
    EXPECT_FLOAT_EQ(twoMembers.Value("shape").GetFloat32("radius"), 2.0f);
    EXPECT_EQ(injection.Failure(Data({{"shape", {{"note", "n"}, {"radius", 2}}}}), true, false),
              "User provided input includes unused fields: /SampleData/shape/note ; ");
}

TEST(Injector, OptionalMembersTheInputLeavesOutStayUnset) {
    const Injection injection;
    // optPoint is absent in one text and explicit null in the other, and opt is absent in both;
    // neither member may exist, and optPoint may not appear in the dissection.
    for (const char* point : {R"({"SampleData": {"last": 1}})", R"({"SampleData": {"optPoint": null}})"}) {
        SCOPED_TRACE(point);
        const DynamicData sample = injection.FillText(point, true);
        EXPECT_FALSE(sample.MemberExists("optPoint"));
        EXPECT_FALSE(sample.MemberExists("opt"));
        EXPECT_FALSE(Redissected(sample).contains("optPoint"));
    }
    const DynamicData given = injection.FillText(R"({"SampleData": {"optPoint": {"y": 3}}})");
    ASSERT_TRUE(given.MemberExists("optPoint"));
    EXPECT_EQ(given.Value("optPoint").GetFloat64("y"), 3.0);
    // An empty object still makes optPoint exist.
    EXPECT_TRUE(injection.FillText(R"({"SampleData": {"optPoint": {}}})", true).MemberExists("optPoint"));
}

TEST(Injector, StringsOfExactlyTheirBoundAreStoredWhole) {
    const Injection injection;
    // Four characters in eight UTF-8 bytes: the wide string's bound counts characters.
    const DynamicData sample = injection.FillText(
        R"({"SampleData": {"text": "12345", "wide": "\u00c0\u00c9\u00ce\u00d5", "names": ["abcd"]}})");
    // Each value sits exactly at its member's bound, so losing one character at the bound would
    // fail here.
    EXPECT_EQ(sample.GetString("text"), "12345");
    EXPECT_EQ(sample.GetWString("wide"), u"\u00c0\u00c9\u00ce\u00d5");
    // AtPosition(1) reads the only element, so positions count from 1.
    EXPECT_EQ(sample.Value("names").GetString(AtPosition(1)), "abcd");
    // Four one-byte ASCII characters fit the same bound as the four two-byte UTF-8 characters
    // above.
    EXPECT_EQ(injection.FillText(R"({"SampleData": {"wide": "wxyz"}})").GetWString("wide"), u"wxyz");
}

TEST(Injector, EmptyTextsGiveTheDefaultsOfCharactersStringsAndEnumerations) {
    const Injection injection;
    const DynamicData sample = injection.FillMap({{"SampleData.c", ""},
                                                  {"SampleData.text", ""},
                                                  {"SampleData.pick.discriminator", ""},
                                                  {"SampleData.pick.r", "3"}});
    EXPECT_EQ(sample.GetChar8("c"), '\0');
    EXPECT_EQ(sample.GetString("text"), "");
    // An empty discriminator text gives 0, the value "RED(0)" names in the test above, and pick.r
    // beside it still takes 3.
    EXPECT_EQ(sample.Value("pick").Discriminator(), 0);
    EXPECT_EQ(sample.Value("pick").GetByte("r"), 3);
}

// The type has float128 and wchar members and sequences, with an int16 after them whose value is
// checked past the wide members.
constexpr const char* kWideXml = R"(<types>
  <struct name="W">
    <member name="q" type="float128"/>
    <member name="qs" type="float128" sequenceMaxLength="4"/>
    <member name="chars" type="wchar" sequenceMaxLength="4"/>
    <member name="after" type="int16"/>
  </struct></types>)";

TEST(Injector, Float128MembersAndElementsAreStored) {
    const Injection injection(kWideXml, "W");
    const DynamicData sample = injection.FillText(R"({"SampleData": {"q": 0.25, "qs": [1.5, -2], "chars": [65, 937],
                                                      "after": -3}})");
    EXPECT_EQ(sample.GetFloat128("q"), 0.25L);
    EXPECT_EQ(sample.Value("qs").Length(), 2u);
    // qs holds [1.5, -2], and with positions counted from 1, position 2 is -2.
    EXPECT_EQ(sample.Value("qs").GetFloat128(AtPosition(2)), -2.0L);
    EXPECT_EQ(sample.Value("chars").GetChar16(AtPosition(2)), u'\u03a9');
    EXPECT_EQ(sample.GetInt16("after"), -3);
    // The same values given as map texts must build an equal sample.
    EXPECT_EQ(injection.FillMap({{"SampleData.q", "0.25"}, {"SampleData.qs[0]", "1.5"}, {"SampleData.qs[1]", "-2"},
                                 {"SampleData.chars[0]", "65"}, {"SampleData.chars[1]", "937"},
                                 {"SampleData.after", "-3"}}),
              sample);
}

// A union as the top-level type, with an int16 discriminator: label 1 holds struct P, label 2 a
// string.
constexpr const char* kTopUnionXml = R"(<types>
  <struct name="P"><member name="x" type="int32"/></struct>
  <union name="U">
    <discriminator type="int16"/>
    <case><caseDiscriminator value="1"/><member name="p" type="nonBasic" nonBasicTypeName="P"/></case>
    <case><caseDiscriminator value="2"/><member name="s" type="string"/></case>
  </union></types>)";

TEST(Injector, ATopLevelUnionIsFilledByItsMemberNames) {
    const Injection injection(kTopUnionXml, "U");
    const DynamicData sample = injection.FillText(R"({"SampleData": {"discriminator": 1, "p": {"x": 4}}})", true);
    EXPECT_EQ(sample.Discriminator(), 1);
    EXPECT_EQ(sample.Value("p").GetInt32("x"), 4);
    // The map gives s without any discriminator, and s still holds "t".
    EXPECT_EQ(injection.FillMap({{"SampleData.s", "t"}}).GetString("s"), "t");
}

}  // namespace
