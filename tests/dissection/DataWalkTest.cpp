// The walk of dynamic-data samples into JSON and MAP: cursor behaviour, unions, collections and the
// failures the walk reports.

#include <gtest/gtest.h>

#include "DissectionTestSupport.h"

namespace {

using mw::AtPosition;
using mw::DynamicData;

// Builds an empty sample of the named type from XML type definitions; each test then sets members
// before dissecting.
DynamicData Value(const char* xml, const char* type) { return DynamicData(TypeFromXml(xml, type)); }

// Compact dump with no whitespace, which is why every expected JSON string below is written
// without spaces.
std::string Dump(const Json& json) { return json.dump(); }

// Optional members of three kinds, a primitive, a structure and a sequence, followed by a required
// member whose column must not shift when they are absent.
constexpr const char* kOptionalXml = R"(<types>
  <struct name="Inner"><member name="a" type="int32"/><member name="b" type="int32" optional="true"/></struct>
  <struct name="S">
    <member name="first" type="int16" optional="true"/>
    <member name="inner" type="nonBasic" nonBasicTypeName="Inner" optional="true"/>
    <member name="list" type="int32" sequenceMaxLength="-1" optional="true"/>
    <member name="last" type="uint8"/>
  </struct></types>)";

TEST(DataWalk, AbsentOptionalMembersLeaveLaterMembersOnTheirColumns) {
    DynamicData v = Value(kOptionalXml, "S");
    v.SetByte("last", 9);
    auto d = Dissect(v);
    // Only the required member is set, so the absent optionals are left out of both outputs rather
    // than written as null.
    EXPECT_EQ(Dump(d.SampleData()), R"({"last":9})");
    EXPECT_EQ(d.Map(), (FieldMap{{"SampleData.last", "9"}}));

    v.SetInt16("first", -2);
    // Loaning an absent optional makes it present; only a is set, so inner.b stays absent and is
    // left out as well.
    v.Loan("inner").SetInt32("a", 5);
    v.Loan("list").SetLength(2);
    d = Dissect(v);
    // SetLength(2) gives two elements at their default of 0.
    EXPECT_EQ(Dump(d.SampleData()), R"({"first":-2,"inner":{"a":5},"list":[0,0],"last":9})");
    // The entries are listed in key order rather than member order: last sorts before list.
    EXPECT_EQ(d.Map(), (FieldMap{{"SampleData.first", "-2"},
                                 {"SampleData.inner.a", "5"},
                                 {"SampleData.last", "9"},
                                 {"SampleData.list[0]", "0"},
                                 {"SampleData.list[1]", "0"}}));
}

TEST(DataWalk, StructureWithoutSetMembersIsNull) {
    const char* xml = R"(<types><struct name="S"><member name="o" type="int32" optional="true"/></struct></types>)";
    auto d = Dissect(Value(xml, "S"));
    // With its only member unset the structure writes nothing: the JSON is null rather than an
    // empty object, and the map has no keys.
    EXPECT_TRUE(d.SampleData().is_null());
    EXPECT_TRUE(d.Map().empty());
}

// Structures inside a sequence, each with a sequence of strings, plus an empty sequence before a
// trailing member, so index paths nest two deep.
constexpr const char* kSequencesXml = R"(<types>
  <struct name="P"><member name="x" type="int32"/><member name="tags" type="string" sequenceMaxLength="-1"/></struct>
  <struct name="S">
    <member name="points" type="nonBasic" nonBasicTypeName="P" sequenceMaxLength="-1"/>
    <member name="empty" type="nonBasic" nonBasicTypeName="P" sequenceMaxLength="-1"/>
    <member name="after" type="int32"/>
  </struct></types>)";

TEST(DataWalk, SequencesOfStructuresResolveEveryIndexOuterFirst) {
    DynamicData v = Value(kSequencesXml, "S");
    auto& points = v.Loan("points");
    points.SetLength(3);
    // AtPosition counts from 1 while output indexes count from 0: positions 1 to 3 become
    // points[0] to points[2], with x set to 10, 20 and 30.
    for (std::uint32_t i = 1; i <= 3; ++i) points.Loan(AtPosition(i)).SetInt32("x", static_cast<std::int32_t>(i * 10));
    auto& tags = points.Loan(AtPosition(2)).Loan("tags");
    tags.SetLength(2);
    tags.SetString(AtPosition(1), "a");
    tags.SetString(AtPosition(2), "b");
    v.SetInt32("after", -1);
    auto d = Dissect(v);
    // Unset nested sequences and the empty sequence still appear as [] in the JSON but add no map
    // key at all.
    EXPECT_EQ(Dump(d.SampleData()),
              R"({"points":[{"x":10,"tags":[]},{"x":20,"tags":["a","b"]},{"x":30,"tags":[]}],"empty":[],"after":-1})");
    EXPECT_EQ(d.Map(), (FieldMap{{"SampleData.after", "-1"},
                                 {"SampleData.points[0].x", "10"},
                                 {"SampleData.points[1].tags[0]", "a"},
                                 {"SampleData.points[1].tags[1]", "b"},
                                 {"SampleData.points[1].x", "20"},
                                 {"SampleData.points[2].x", "30"}}));
}

// Two unions: one switched by an enumeration and holding a default case, one switched by int32
// with a case of two labels, 2 and 3, and no default.
constexpr const char* kUnionXml = R"(<types>
  <enum name="Mode"><enumerator name="IDLE" value="1"/><enumerator name="RUN" value="5"/><enumerator name="FAULT" value="10"/></enum>
  <struct name="Pt"><member name="x" type="float32"/></struct>
  <union name="ByMode"><discriminator type="nonBasic" nonBasicTypeName="Mode"/>
    <case><caseDiscriminator value="IDLE"/><member name="ticks" type="uint32"/></case>
    <case><caseDiscriminator value="RUN"/><member name="where" type="nonBasic" nonBasicTypeName="Pt"/></case>
    <case><caseDiscriminator value="default"/><member name="code" type="int16"/></case>
  </union>
  <union name="ByLong"><discriminator type="int32"/>
    <case><caseDiscriminator value="-1"/><member name="neg" type="string"/></case>
    <case><caseDiscriminator value="2"/><caseDiscriminator value="3"/><member name="counts" type="int32"/></case>
  </union>
  <struct name="S">
    <member name="m" type="nonBasic" nonBasicTypeName="ByMode"/>
    <member name="l" type="nonBasic" nonBasicTypeName="ByLong"/>
    <member name="after" type="boolean"/>
  </struct></types>)";

TEST(DataWalk, UnionsWriteTheDiscriminatorAndTheSelectedMemberOnly) {
    DynamicData v = Value(kUnionXml, "S");
    // Loaning where selects its case, so m's discriminator becomes RUN's value 5 without any
    // SetDiscriminator call.
    v.Loan("m").Loan("where").SetFloat32("x", 1.5f);
    // 3 is the second label of the counts case; the JSON then shows the discriminator as 3.
    v.Loan("l").SetDiscriminator(3);
    v.Loan("l").SetInt32("counts", 7);
    v.SetBoolean("after", true);
    auto d = Dissect(v);
    EXPECT_EQ(Dump(d.SampleData()),
              R"({"m":{"discriminator":5,"where":{"x":1.5}},"l":{"discriminator":3,"counts":7},"after":true})");
    // A case of several labels keeps its marker in the key.
    EXPECT_EQ(d.Map(), (FieldMap{{"SampleData.after", "1"},
                                 {"SampleData.l.{_d=2/3}counts", "7"},
                                 {"SampleData.l.discriminator", "3"},
                                 {"SampleData.m.discriminator", "5"},
                                 {"SampleData.m.where.x", "1.5"}}));
}

TEST(DataWalk, UnlabelledDiscriminatorSelectsTheDefaultCase) {
    DynamicData v = Value(kUnionXml, "S");
    // 10 is FAULT, which has no case of its own, so the default case, code, is selected.
    v.Loan("m").SetDiscriminator(10);
    v.Loan("m").SetInt16("code", -4);
    v.Loan("l").SetDiscriminator(-1);
    v.Loan("l").SetString("neg", "minus");
    Formats f;
    f.enums = Velorin::EnumFormat::VALUE_AND_NAME;
    auto d = Dissect(v, f);
    EXPECT_EQ(Dump(d.SampleData()),
              R"({"m":{"discriminator":"(10) - FAULT","code":-4},"l":{"discriminator":4294967295,"neg":"minus"},"after":false})");
    EXPECT_EQ(d.Map().at("SampleData.m.discriminator"), "(10) - FAULT");
    // The default case's marker has nothing after _d=.
    EXPECT_EQ(d.Map().at("SampleData.m.{_d=}code"), "-4");
    EXPECT_EQ(d.Map().at("SampleData.l.discriminator"), "4294967295");
    EXPECT_EQ(d.Map().at("SampleData.l.{_d=-1}neg"), "minus");
}

TEST(DataWalk, DiscriminatorWithoutLabelOrDefaultFails) {
    DynamicData v = Value(kUnionXml, "S");
    // 9 matches neither label of ByLong, and the union has no default case, so the walk throws.
    v.Loan("l").SetDiscriminator(9);
    try {
        Dissect(v);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // l is the second member of S, hence #2; the field path given is that of the union's first
        // case, neg, with its marker.
        EXPECT_STREQ(e.what(),
                     "Error dissecting structure member #2 field 'l.{_d=-1}neg': "
                     "Selected Union discriminator 9 was not found in union l.discriminator");
    }
}

TEST(DataWalk, ArraysOfStructuresUnionsAndSequencesWalkTheirUnrolledColumns) {
    // Arrays of length 2 of a structure, a union and a bounded-sequence typedef, then an unset
    // optional union before the trailing member.
    const char* xml = R"(<types>
      <struct name="P"><member name="x" type="int16"/></struct>
      <union name="U"><discriminator type="int32"/>
        <case><caseDiscriminator value="1"/><member name="a" type="int32"/></case>
        <case><caseDiscriminator value="2"/><member name="b" type="string"/></case></union>
      <typedef name="Shorts" type="int16" sequenceMaxLength="3"/>
      <struct name="S">
        <member name="pts" type="nonBasic" nonBasicTypeName="P" arrayDimensions="2"/>
        <member name="us" type="nonBasic" nonBasicTypeName="U" arrayDimensions="2"/>
        <member name="seqs" type="nonBasic" nonBasicTypeName="Shorts" arrayDimensions="2"/>
        <member name="opt" type="nonBasic" nonBasicTypeName="U" optional="true"/>
        <member name="after" type="int32"/>
      </struct></types>)";
    DynamicData v = Value(xml, "S");
    // Only the second element of each array is set; the first keeps its defaults: x is 0, and the
    // union takes its first case with a at 0.
    v.Loan("pts").Loan(AtPosition(2)).SetInt16("x", 9);
    v.Loan("us").Loan(AtPosition(2)).SetString("b", "two");
    const std::int16_t shorts[] = {4, 5};
    // Each element of seqs is a bounded sequence; the first stays empty and shows as [] with no
    // map key.
    v.Loan("seqs").Loan(AtPosition(2)).SetValues<std::int16_t>(shorts);
    v.SetInt32("after", 1);
    auto d = Dissect(v);
    EXPECT_EQ(Dump(d.SampleData()),
              R"({"pts":[{"x":0},{"x":9}],"us":[{"discriminator":1,"a":0},{"discriminator":2,"b":"two"}],)"
              R"("seqs":[[],[4,5]],"after":1})");
    // opt is absent, so it has no key, and seqs[0] contributes none either.
    EXPECT_EQ(d.Map(), (FieldMap{{"SampleData.after", "1"},
                                 {"SampleData.pts[0].x", "0"},
                                 {"SampleData.pts[1].x", "9"},
                                 {"SampleData.seqs[1][0]", "4"},
                                 {"SampleData.seqs[1][1]", "5"},
                                 {"SampleData.us[0].a", "0"},
                                 {"SampleData.us[0].discriminator", "1"},
                                 {"SampleData.us[1].b", "two"},
                                 {"SampleData.us[1].discriminator", "2"}}));
}

TEST(DataWalk, BlobSizeReplacesLongOctetCollections) {
    const char* xml = R"(<types><struct name="S">
        <member name="big" type="byte" sequenceMaxLength="-1"/>
        <member name="fit" type="byte" sequenceMaxLength="-1"/>
        <member name="arr" type="byte" arrayDimensions="5"/>
        <member name="after" type="int32"/></struct></types>)";
    DynamicData v = Value(xml, "S");
    v.Loan("big").SetLength(5);
    v.Loan("fit").SetLength(4);
    v.SetInt32("after", 3);
    Formats f;
    // With a limit of 4, big and arr hold 5 octets each and each becomes the single entry
    // BLOB_SIZE___5, while fit, at exactly 4, is written in full.
    f.blobOutputMaxSize = 4;
    auto d = Dissect(v, f);
    EXPECT_EQ(Dump(d.SampleData()),
              R"({"big":["BLOB_SIZE___5"],"fit":[0,0,0,0],"arr":["BLOB_SIZE___5"],"after":3})");
    EXPECT_EQ(d.Map().count("SampleData.fit[3]"), 1u);
    // A replaced collection also has no per-element map keys, while fit keeps all four.
    EXPECT_EQ(d.Map().count("SampleData.arr[0]"), 0u);
    EXPECT_EQ(d.Map().at("SampleData.after"), "3");
}

TEST(DataWalk, BaseMembersComeFirstAndBaseHeadersWriteNothing) {
    const char* xml = R"(<types>
      <struct name="A"><member name="a" type="int32"/></struct>
      <struct name="B" baseType="A"><member name="b" type="int32"/></struct>
      <struct name="C" baseType="B"><member name="c" type="int32"/></struct></types>)";
    // C derives from B, which derives from A; members come out base first as a, b, c.
    DynamicData v = Value(xml, "C");
    v.SetInt32("a", 1);
    v.SetInt32("b", 2);
    v.SetInt32("c", 3);
    auto d = Dissect(v);
    EXPECT_EQ(Dump(d.SampleData()), R"({"a":1,"b":2,"c":3})");
    // Three keys, one per member, and none for the base headers.
    EXPECT_EQ(d.Map().size(), 3u);
}

// A derived structure's base header lies at the level of its own header: skipping the structure must
// pass both, or every later member lands one column early.
constexpr const char* kDerivedXml = R"(<types>
  <struct name="Base"><member name="b" type="int32"/></struct>
  <struct name="Der" baseType="Base"><member name="d" type="int32"/></struct>
  <union name="U"><discriminator type="int32"/>
    <case><caseDiscriminator value="1"/><member name="der" type="nonBasic" nonBasicTypeName="Der"/></case>
    <case><caseDiscriminator value="2"/><member name="k" type="int32"/></case></union>
  <struct name="Opt">
    <member name="x" type="int32"/>
    <member name="od" type="nonBasic" nonBasicTypeName="Der" optional="true"/>
    <member name="u" type="nonBasic" nonBasicTypeName="U"/>
    <member name="ou" type="nonBasic" nonBasicTypeName="U" optional="true"/>
    <member name="after" type="int32"/>
    <member name="last" type="int16"/>
  </struct></types>)";

TEST(DataWalk, AbsentOrUnselectedDerivedStructuresPassTheirBaseHeaders) {
    DynamicData v = Value(kDerivedXml, "Opt");
    v.SetInt32("x", 1);
    // k is selected, so der is not, and od and ou stay absent: three derived or union structures
    // that the walk must pass over before after and last.
    v.Loan("u").SetDiscriminator(2);
    v.Loan("u").SetInt32("k", 5);
    v.SetInt32("after", 2);
    v.SetInt16("last", 3);
    auto d = Dissect(v);
    // after and last still read 2 and 3, so the skipped structures did not shift the later
    // members.
    EXPECT_EQ(Dump(d.SampleData()), R"({"x":1,"u":{"discriminator":2,"k":5},"after":2,"last":3})");
    EXPECT_EQ(d.Map(), (FieldMap{{"SampleData.after", "2"},
                                 {"SampleData.last", "3"},
                                 {"SampleData.u.discriminator", "2"},
                                 {"SampleData.u.k", "5"},
                                 {"SampleData.x", "1"}}));

    // The same members present and selected.
    auto& od = v.Loan("od");
    // Loaning od makes it present; b is the member Der takes from Base.
    od.SetInt32("b", 7);
    od.SetInt32("d", 8);
    v.Loan("u").SetDiscriminator(1);
    // der's base member b is left unset, so it shows as 0 ahead of d.
    v.Loan("u").Loan("der").SetInt32("d", 9);
    // Setting only the discriminator selects k and writes it at its default of 0.
    v.Loan("ou").SetDiscriminator(2);
    d = Dissect(v);
    EXPECT_EQ(Dump(d.SampleData()),
              R"({"x":1,"od":{"b":7,"d":8},"u":{"discriminator":1,"der":{"b":0,"d":9}},)"
              R"("ou":{"discriminator":2,"k":0},"after":2,"last":3})");
    EXPECT_EQ(d.Map().at("SampleData.u.der.d"), "9");
    EXPECT_EQ(d.Map().at("SampleData.ou.k"), "0");
    EXPECT_EQ(d.Map().at("SampleData.last"), "3");
}

TEST(DataWalk, Float128MembersAndElementsFail) {
    const char* xml = R"(<types><struct name="Q"><member name="id" type="int32"/><member name="x" type="float128"/></struct>
      <struct name="R"><member name="xs" type="float128" arrayDimensions="2"/></struct></types>)";
    try {
        Dissect(Value(xml, "Q"));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // x is the second member of Q, hence #2.
        EXPECT_STREQ(e.what(), "Error dissecting structure member #2 field 'x': FLOAT_128_TYPE N/A inx");
    }
    try {
        Dissect(Value(xml, "R"));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // For an array the failing path names its first element, xs[0], and the member is #1 of R.
        EXPECT_STREQ(e.what(), "Error dissecting structure member #1 field 'xs[0]': FLOAT_128_TYPE N/A in xs");
    }
}

TEST(DataWalk, WideStringCollectionsAreRefused) {
    // A bounded wstring sequence with a single element is enough to make dissection throw.
    const char* xml = R"(<types><struct name="S"><member name="w" type="wstring" sequenceMaxLength="3"/></struct></types>)";
    DynamicData v = Value(xml, "S");
    v.Loan("w").SetLength(1);
    EXPECT_THROW(Dissect(v), std::runtime_error);
}

// Octet and char arrays placed alone, inside a union case, as elements of an array of sequences
// and in two dimensions, so each format can be checked in each position.
constexpr const char* kBytesXml = R"(<types>
  <union name="U"><discriminator type="int32"/>
    <case><caseDiscriminator value="1"/><member name="data" type="byte" arrayDimensions="2"/></case>
    <case><caseDiscriminator value="2"/><member name="text" type="char8" arrayDimensions="8"/></case>
  </union>
  <struct name="S">
    <member name="data" type="byte" arrayDimensions="2"/>
    <member name="text" type="char8" arrayDimensions="8"/>
    <member name="u" type="nonBasic" nonBasicTypeName="U"/>
    <member name="outer" type="byte" sequenceMaxLength="-1" arrayDimensions="4"/>
    <member name="grid" type="char8" arrayDimensions="2,2"/>
    <member name="after" type="int32"/>
  </struct></types>)";

// text holds A, B, a zero, C, D and three zeros; the arrays inside the union and grid are left for
// each test to set.
void FillBytes(DynamicData& v) {
    const std::uint8_t bytes[] = {10, 255};
    v.SetValues<std::uint8_t>("data", bytes);
    const char chars[] = {'A', 'B', '\0', 'C', 'D', '\0', '\0', '\0'};
    v.SetValues<char>("text", chars);
    v.SetInt32("after", 42);
}

TEST(DataWalk, OctetBuffersAndCharTextsByWhereTheyStand) {
    DynamicData v = Value(kBytesXml, "S");
    FillBytes(v);
    // AtPosition(4) is the last of outer's four sequences, which the output writes as outer[3].
    auto& inner = v.Loan("outer").Loan(AtPosition(4));
    inner.SetLength(2);
    inner.SetByte(AtPosition(1), 10);
    inner.SetByte(AtPosition(2), 255);
    const char grid[] = {'x', 'y', 'z', 'w'};
    v.SetValues<char>("grid", grid);

    Formats f;
    f.bytes = Velorin::ByteArrayFormat::BUFFER;
    f.chars = Velorin::CharArrayFormat::STRING;
    // withData and, later, withText select different cases of u, starting from the same filled v.
    DynamicData withData = v;
    withData.Loan("u").SetValues<std::uint8_t>("data", std::vector<std::uint8_t>{10, 255});
    auto d = Dissect(withData, f);
    // BUFFER writes octets as one hex string: the top-level member reads 0x0AFF in upper case,
    // while inside the union and the sequence it reads 0x0aff in lower case.
    EXPECT_EQ(d.SampleData()["data"], "0x0AFF");
    // STRING turns the top-level text A, B, zero, C, D into AB.
    EXPECT_EQ(d.SampleData()["text"], "AB");
    EXPECT_EQ(d.SampleData()["u"]["data"], "0x0aff");
    EXPECT_EQ(d.SampleData()["outer"][3], "0x0aff");
    // grid's four chars become one text per row: xy and zw.
    EXPECT_EQ(Dump(d.SampleData()["grid"]), R"(["xy","zw"])");
    EXPECT_EQ(d.SampleData()["after"], 42);
    EXPECT_EQ(d.Map().at("SampleData.data"), "0x0AFF");
    EXPECT_EQ(d.Map().at("SampleData.u.data"), "0x0aff");
    EXPECT_EQ(d.Map().at("SampleData.outer[3]"), "0x0aff");
    EXPECT_EQ(d.Map().at("SampleData.grid[1]"), "zw");
    EXPECT_EQ(d.Map().at("SampleData.after"), "42");

    DynamicData withText = v;
    const char chars[] = {'A', 'B', '\0', 'C', 'D', '\0', '\0', '\0'};
    withText.Loan("u").SetValues<char>("text", chars);
    d = Dissect(withText, f);
    // Inside the union the same eight chars give ABCD, not AB.
    EXPECT_EQ(d.SampleData()["u"]["text"], "ABCD");
    EXPECT_EQ(d.Map().at("SampleData.u.text"), "ABCD");
}

// Each innermost row of a char array is one text, whether the rows are declared as dimensions or as
// an array of a typedef'd char array.
TEST(DataWalk, MultiDimensionalCharArraysAreOneTextPerRow) {
    const char* xml = R"(<types>
      <typedef name="Name" type="char8" arrayDimensions="4"/>
      <struct name="Grid"><member name="names" type="char8" arrayDimensions="3,4"/>
        <member name="cube" type="char8" arrayDimensions="2,1,2"/><member name="after" type="int32"/></struct>
      <struct name="Rows"><member name="names" type="nonBasic" nonBasicTypeName="Name" arrayDimensions="3"/>
        <member name="cube" type="char8" arrayDimensions="2,1,2"/><member name="after" type="int32"/></struct>
      </types>)";
    // Three rows of four chars; the second row, c, zero, d, zero, comes out as cd.
    const char names[] = {'a', 'b', '\0', '\0', 'c', '\0', 'd', '\0', 'e', 'f', 'g', 'h'};
    const char cube[] = {'w', 'x', 'y', 'z'};
    Formats f;
    f.chars = Velorin::CharArrayFormat::STRING;
    std::vector<Dissected> results;
    for (const char* type : {"Grid", "Rows"}) {
        DynamicData v = Value(xml, type);
        if (std::string(type) == "Grid") {
            v.SetValues<char>("names", names);
        } else {
            // Each element of Rows.names is a four-char Name, set from its quarter of names:
            // position i takes chars 4(i-1) to 4i-1.
            for (std::uint32_t i = 1; i <= 3; ++i)
                v.Loan("names").SetValues<char>(AtPosition(i), std::vector<char>(names + 4 * (i - 1), names + 4 * i));
        }
        v.SetValues<char>("cube", cube);
        v.SetInt32("after", 7);
        results.push_back(Dissect(v, f));
    }
    // cube, at 2 by 1 by 2, gives two rows of two: wx at cube[0][0] and yz at cube[1][0].
    EXPECT_EQ(Dump(results[0].SampleData()), R"({"names":["ab","cd","efgh"],"cube":["wx","yz"],"after":7})");
    EXPECT_EQ(results[0].Map(), (FieldMap{{"SampleData.after", "7"},
                                          {"SampleData.cube[0][0]", "wx"},
                                          {"SampleData.cube[1][0]", "yz"},
                                          {"SampleData.names[0]", "ab"},
                                          {"SampleData.names[1]", "cd"},
                                          {"SampleData.names[2]", "efgh"}}));
    // Both layouts must give identical JSON and identical maps.
    EXPECT_EQ(Dump(results[1].SampleData()), Dump(results[0].SampleData()));
    EXPECT_EQ(results[1].Map(), results[0].Map());
}

TEST(DataWalk, OctetAndCharElementsOneByOne) {
    DynamicData v = Value(kBytesXml, "S");
    FillBytes(v);
    auto d = Dissect(v);
    // With default formats each octet and char is its own element and its own key.
    EXPECT_EQ(Dump(d.SampleData()["data"]), "[10,255]");
    EXPECT_EQ(d.Map().at("SampleData.data[0]"), "10");
    EXPECT_EQ(d.Map().at("SampleData.data[1]"), "255");
    ASSERT_EQ(d.SampleData()["text"].size(), 8u);
    // A zero char is kept as a one-character string rather than dropped.
    EXPECT_EQ(d.SampleData()["text"][2], std::string(1, '\0'));
    EXPECT_EQ(d.Map().at("SampleData.text[2]"), std::string(1, '\0'));
    // FillBytes never sets grid, so its last char stays zero.
    EXPECT_EQ(d.Map().at("SampleData.grid[1][1]"), std::string(1, '\0'));

    Formats noMap;
    // Turning the map off leaves the JSON unchanged and produces no keys.
    noMap.map = false;
    auto j = Dissect(v, noMap);
    EXPECT_EQ(Dump(j.SampleData()), Dump(d.SampleData()));
    EXPECT_TRUE(j.Map().empty());
}

TEST(DataWalk, EnumerationValuesWithoutEnumeratorAreWrittenAsNumbers) {
    const char* xml = R"(<types>
      <enum name="Color"><enumerator name="RED" value="1"/><enumerator name="GREEN" value="2"/></enum>
      <struct name="S"><member name="c" type="nonBasic" nonBasicTypeName="Color" sequenceMaxLength="3"/></struct></types>)";
    DynamicData v = Value(xml, "S");
    const std::int32_t values[] = {1, 2, 7};
    v.SetValues<std::int32_t>("c", values);
    struct Case {
        Velorin::EnumFormat format;
        const char* json;
        const char* second;
    };
    // 7 has no enumerator, so in every format it stays the bare number, as a string once names are
    // written.
    for (const Case& c : {Case{Velorin::EnumFormat::VALUE, "[1,2,7]", "2"},
                          Case{Velorin::EnumFormat::NAME, R"(["RED","GREEN","7"])", "GREEN"},
                          Case{Velorin::EnumFormat::VALUE_AND_NAME, R"(["(1) - RED","(2) - GREEN","7"])", "(2) - GREEN"}}) {
        Formats f;
        f.enums = c.format;
        auto d = Dissect(v, f);
        EXPECT_EQ(Dump(d.SampleData()["c"]), c.json);
        EXPECT_EQ(d.Map().at("SampleData.c[1]"), c.second);
    }
}

// The MAP holds the bytes as they came; only the JSON replaces what is not UTF-8.
TEST(DataWalk, MapTextsKeepTheWireBytesWhileJsonIsValidUtf8) {
    const char* xml = R"(<types><struct name="S">
        <member name="s" type="string"/><member name="c" type="char8"/>
        <member name="text" type="char8" arrayDimensions="3"/>
        <member name="list" type="string" sequenceMaxLength="-1"/></struct></types>)";
    DynamicData v = Value(xml, "S");
    // Eight bytes with an invalid pair after "ok"; the map must keep all of them unchanged.
    v.SetString("s", std::string("ok\xC3\x28 \xE2\x9C\x93", 8));
    v.SetChar8("c", '\xE9');
    const char text[] = {'\xE9', 'x', '\0'};
    v.SetValues<char>("text", text);
    v.Loan("list").SetLength(1);
    v.Loan("list").SetString(AtPosition(1), "\xFF");
    Formats f;
    f.chars = Velorin::CharArrayFormat::STRING;
    auto d = Dissect(v, f);
    EXPECT_EQ(d.Map(), (FieldMap{{"SampleData.c", "\xE9"},
                                 {"SampleData.list[0]", "\xFF"},
                                 {"SampleData.s", std::string("ok\xC3\x28 \xE2\x9C\x93", 8)},
                                 {"SampleData.text", "\xE9x"}}));
    // In the JSON only the invalid byte is replaced; the bytes around it pass through unchanged.
    EXPECT_EQ(d.SampleData()["s"], "ok\xEF\xBF\xBD( \xE2\x9C\x93");
    EXPECT_EQ(d.SampleData()["c"], "\xEF\xBF\xBD");
    EXPECT_EQ(d.SampleData()["text"], "\xEF\xBF\xBDx");
    EXPECT_EQ(d.SampleData()["list"][0], "\xEF\xBF\xBD");
    // Rendering the whole document with StrictDocumentText must not throw once the replacements
    // are made.
    EXPECT_NO_THROW(d.sample->outputter.StrictDocumentText());

    f.chars = Velorin::CharArrayFormat::BYTE;
    d = Dissect(v, f);
    // With BYTE each char is its own element: the map keeps the raw byte while the JSON element is
    // replaced.
    EXPECT_EQ(d.Map().at("SampleData.text[0]"), "\xE9");
    EXPECT_EQ(d.SampleData()["text"][0], "\xEF\xBF\xBD");
}

}  // namespace
