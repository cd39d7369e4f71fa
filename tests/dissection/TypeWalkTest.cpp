// The type walk: column order, paths, sizes and union data, and the type processor built on it.

#include <gtest/gtest.h>

#include "DissectionTestSupport.h"
#include "dissection/Column.h"

namespace {

using mw::DynamicType;
using mw::TypeKind;

// Column long names in walk order; tests compare these lists to fix both the order and the naming.
std::vector<std::string> LongNames(const TypeProcessor& p) {
    std::vector<std::string> names;
    for (const auto& c : *p.columns) names.push_back(c->longMemberName);
    return names;
}

// Linear search returning the first match. It throws with the name when none is found, so a
// missing column fails the test clearly instead of dereferencing nothing.
const Column& ColumnNamed(const TypeProcessor& p, const std::string& longName) {
    for (const auto& c : *p.columns)
        if (c->longMemberName == longName) return *c;
    throw std::runtime_error("no column " + longName);
}

// Items are joined with '.', except bracket items, which attach directly to the previous item. The
// plain name drops a {_d=...} marker only when it holds one non-negative label, as {_d=1} does;
// markers with several labels or a negative label stay. No items give two empty names.
TEST(LongMemberName, JoinsItemsAndDropsSingleLabelMarkers) {
    struct Case {
        std::vector<std::string> items;
        std::string longName;
        std::string plainName;
    };
    const Case cases[] = {
        {{}, "", ""},
        {{"a", "b"}, "a.b", "a.b"},
        {{"arr", "[3]"}, "arr[3]", "arr[3]"},
        {{"m", "[1][2]", "x"}, "m[1][2].x", "m[1][2].x"},
        {{"s", "[i]", "x"}, "s[i].x", "s[i].x"},
        {{"text", "[]"}, "text[]", "text[]"},
        {{"u", "discriminator"}, "u.discriminator", "u.discriminator"},
        {{"u", "{_d=1}x"}, "u.{_d=1}x", "u.x"},
        {{"u", "{_d=1/2}y"}, "u.{_d=1/2}y", "u.{_d=1/2}y"},
        {{"u", "{_d=-1}x"}, "u.{_d=-1}x", "u.{_d=-1}x"},
    };
    for (const auto& c : cases) {
        // A default column with only nestedName set, since BuildLongMemberName derives both names
        // from it.
        Column column;
        column.nestedName = c.items;
        BuildLongMemberName(column);
        EXPECT_EQ(column.longMemberName, c.longName);
        EXPECT_EQ(column.plainLongMemberName, c.plainName);
    }
}

// Point has a key int32 and a sequence of at most 5 Inner, each holding a string bounded to 8
// chars.
constexpr const char* kPointXml = R"(<types>
  <struct name="Inner"><member name="name" type="string" stringMaxLength="8"/></struct>
  <struct name="Point">
    <member name="x" type="int32" key="true"/>
    <member name="items" type="nonBasic" nonBasicTypeName="Inner" sequenceMaxLength="5"/>
  </struct>
</types>)";

// Expects one row per column: the root header, the key, the sequence header, its element structure
// under "[i]" and the string.
TEST(TypeWalk, StructureWithSequenceOfStructures) {
    auto config = MakeConfiguration();
    auto p = MakeProcessor(TypeFromXml(kPointXml, "Point"), config);
    struct Row {
        const char* kindName;
        int level;
        const char* longName;
        int network;
        int memory;
        bool isMetadata;
    };
    // Headers that are metadata take no bytes, except the sequence header, which takes 4 network
    // bytes and no memory. The bounded string takes 13 network bytes for 8 in memory.
    const Row rows[] = {
        {"STRUCTURE_TYPE", 1, "", 0, 0, true},
        {"DDS_Long", 2, "x", 4, 4, false},
        {"SEQUENCE_TYPE", 2, "items", 4, 0, true},
        {"STRUCTURE_TYPE", 3, "items[i]", 0, 0, true},
        {"STRING_TYPE", 4, "items[i].name", 13, 8, false},
    };
    // ASSERT instead of EXPECT, so the indexing below never runs past the end.
    ASSERT_EQ(p->columns->size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const Column& c = *(*p->columns)[i];
        EXPECT_EQ(c.typeKindName, rows[i].kindName);
        EXPECT_EQ(c.level, rows[i].level);
        EXPECT_EQ(c.longMemberName, rows[i].longName);
        EXPECT_EQ(c.networkByteSize, rows[i].network);
        EXPECT_EQ(c.memoryByteSize, rows[i].memory);
        EXPECT_EQ(c.isMetadata, rows[i].isMetadata);
    }
    EXPECT_TRUE((*p->columns)[1]->isKey);
    EXPECT_EQ((*p->columns)[3]->sequenceNotation, "[i]");
    EXPECT_EQ((*p->columns)[3]->sequenceName, "items");
    EXPECT_EQ((*p->columns)[2]->length, 5);
    // totalSize is the sum of the network sizes listed above: 0 + 4 + 4 + 0 + 13 = 21.
    EXPECT_EQ(p->totalSize, 0 + 4 + 4 + 0 + 13);
    EXPECT_EQ(p->GetTypeSizeByLongMemberName("items[i].name"), 13);
    // An unknown long name yields 0 rather than an error.
    EXPECT_EQ(p->GetTypeSizeByLongMemberName("nothing"), 0);
}

// Under STRING and BUFFER, each char or octet array becomes a header plus one "[]" column sized to
// the whole array. Under the defaults, each element has its own column.
TEST(TypeWalk, CharAndOctetArraysAsOneColumnOrElementByElement) {
    const char* xml = R"(<types>
      <typedef name="Letter" type="char8"/>
      <struct name="S">
        <member name="c" type="char8" arrayDimensions="10"/>
        <member name="o" type="byte" arrayDimensions="4"/>
        <member name="t" type="nonBasic" nonBasicTypeName="Letter" arrayDimensions="3"/>
      </struct></types>)";
    auto type = TypeFromXml(xml, "S");
    {
        Formats f;
        f.chars = Velorin::CharArrayFormat::STRING;
        f.bytes = Velorin::ByteArrayFormat::BUFFER;
        auto p = MakeProcessor(type, MakeConfiguration(f));
        EXPECT_EQ(LongNames(*p), (std::vector<std::string>{"", "c", "c[]", "o", "o[]", "t", "t[]"}));
        const Column& text = ColumnNamed(*p, "c[]");
        EXPECT_EQ(text.typeKindName, "DDS_Char");
        EXPECT_EQ(text.sequenceNotation, "[]");
        // 10 chars, 10 bytes in both sizes: the whole array in one column.
        EXPECT_EQ(text.networkByteSize, 10);
        EXPECT_EQ(text.memoryByteSize, 10);
        // An array of a typedef of char is one text as well: the data walk writes it as one.
        EXPECT_EQ(ColumnNamed(*p, "t[]").typeKind, static_cast<std::int32_t>(TypeKind::CHAR8));
    }
    {
        auto p = MakeProcessor(type, MakeConfiguration());
        // Root, then for each member a header plus one column per element: 1 + (1 + 10) + (1 + 4)
        // + (1 + 3) = 21.
        EXPECT_EQ(p->columns->size(), 1u + 1 + 10 + 1 + 4 + 1 + 3);
        // An element column's id is its index in the array.
        EXPECT_EQ(ColumnNamed(*p, "c[9]").id, 9);
        EXPECT_EQ(ColumnNamed(*p, "o[3]").typeKindName, "DDS_Octet");
    }
}

// A char array of several dimensions under STRING is one text per innermost row: the columns of an
// array of rows, the same as for an array of a typedef of a char array.
TEST(TypeWalk, MultiDimensionalCharArraysAsTextsHaveTheColumnsOfAnArrayOfRows) {
    // Grid declares the char arrays directly; Rows declares them as arrays of a 4-char typedef.
    // Under STRING both are expected to give the same columns.
    const char* xml = R"(<types>
      <typedef name="Name" type="char8" arrayDimensions="4"/>
      <struct name="Grid"><member name="names" type="char8" arrayDimensions="3,4"/>
        <member name="cube" type="char8" arrayDimensions="2,2,4"/></struct>
      <struct name="Rows"><member name="names" type="nonBasic" nonBasicTypeName="Name" arrayDimensions="3"/>
        <member name="cube" type="nonBasic" nonBasicTypeName="Name" arrayDimensions="2,2"/></struct></types>)";
    Formats f;
    f.chars = Velorin::CharArrayFormat::STRING;
    auto grid = MakeProcessor(TypeFromXml(xml, "Grid"), MakeConfiguration(f));
    // names[3][4] gives 3 row columns, each followed by its "[]" text; cube[2][2][4] gives 4 rows,
    // indexed in row-major order.
    EXPECT_EQ(LongNames(*grid),
              (std::vector<std::string>{"", "names", "names[0]", "names[0][]", "names[1]", "names[1][]", "names[2]",
                                        "names[2][]", "cube", "cube[0][0]", "cube[0][0][]", "cube[0][1]",
                                        "cube[0][1][]", "cube[1][0]", "cube[1][0][]", "cube[1][1]", "cube[1][1][]"}));
    auto rows = MakeProcessor(TypeFromXml(xml, "Rows"), MakeConfiguration(f));
    ASSERT_EQ(rows->columns->size(), grid->columns->size());
    // Starts at 2, skipping the root and the names header. It compares only columns whose short
    // name is one of the two members.
    for (std::size_t i = 2; i < grid->columns->size(); ++i) {
        const Column& a = *(*grid->columns)[i];
        const Column& b = *(*rows->columns)[i];
        if (a.name != "names" && a.name != "cube") continue;
        SCOPED_TRACE(a.longMemberName);
        EXPECT_EQ(a.longMemberName, b.longMemberName);
        EXPECT_EQ(a.typeKindName, b.typeKindName);
        EXPECT_EQ(a.level, b.level);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.nestedIds, b.nestedIds);
        EXPECT_EQ(a.sequenceNotation, b.sequenceNotation);
        EXPECT_EQ(a.isMetadata, b.isMetadata);
        if (a.typeKindName == "DDS_Char") {
            EXPECT_EQ(a.networkByteSize, 4);
            EXPECT_EQ(a.memoryByteSize, 4);
        } else if (a.level > 2) {
            EXPECT_EQ(a.length, b.length);
        }
    }
    // The whole array's header still counts every element.
    EXPECT_EQ(ColumnNamed(*grid, "cube").length, 16);
    // Under BYTE every char has its own column.
    EXPECT_EQ(ColumnNamed(*MakeProcessor(TypeFromXml(xml, "Grid"), MakeConfiguration()), "names[2][3]").id, 11);
}

// Every element of a multi-dimensional array gets its own column, the last index changing fastest.
TEST(TypeWalk, MultiDimensionalArraysUnrollInRowMajorOrder) {
    const char* xml = R"(<types><struct name="S">
        <member name="m" type="int16" arrayDimensions="2,3"/>
        <member name="cube" type="int32" arrayDimensions="2,2,2"/>
      </struct></types>)";
    auto p = MakeProcessor(TypeFromXml(xml, "S"), MakeConfiguration());
    EXPECT_EQ(LongNames(*p), (std::vector<std::string>{
                                 "", "m", "m[0][0]", "m[0][1]", "m[0][2]", "m[1][0]", "m[1][1]", "m[1][2]", "cube",
                                 "cube[0][0][0]", "cube[0][0][1]", "cube[0][1][0]", "cube[0][1][1]", "cube[1][0][0]",
                                 "cube[1][0][1]", "cube[1][1][0]", "cube[1][1][1]"}));
    const Column& last = ColumnNamed(*p, "m[1][2]");
    // m[1][2] is flat element 1 * 3 + 2 = 5.
    EXPECT_EQ(last.id, 5);
    EXPECT_EQ(last.nestedIds, (std::vector<std::int32_t>{0, 5}));
    // The header length counts all 2 * 2 * 2 = 8 elements; cube[1][1][1] is 1 * 4 + 1 * 2 + 1 = 7.
    EXPECT_EQ(ColumnNamed(*p, "cube").length, 8);
    EXPECT_EQ(ColumnNamed(*p, "cube[1][1][1]").id, 7);
}

// Each case becomes a column whose marker lists its labels. The discriminator column holds the
// label-to-member map and the default member.
TEST(TypeWalk, UnionColumnsCarryLabelsMembersAndDefaultCase) {
    const char* xml = R"(<types>
      <union name="U"><discriminator type="int32"/>
        <case><caseDiscriminator value="1"/><caseDiscriminator value="2"/><member name="a" type="int32"/></case>
        <case><caseDiscriminator value="3"/><member name="b" type="string"/></case>
        <case><caseDiscriminator value="default"/><member name="c" type="float64"/></case>
      </union>
      <union name="V"><discriminator type="int32"/>
        <case><caseDiscriminator value="1"/><member name="y" type="int16"/></case>
        <case><caseDiscriminator value="3"/><caseDiscriminator value="default"/><member name="x" type="int32"/></case>
      </union>
      <struct name="S"><member name="u" type="nonBasic" nonBasicTypeName="U"/>
        <member name="v" type="nonBasic" nonBasicTypeName="V"/></struct></types>)";
    auto p = MakeProcessor(TypeFromXml(xml, "S"), MakeConfiguration());
    // Markers hold the labels only: the default case adds nothing to them.
    EXPECT_EQ(LongNames(*p), (std::vector<std::string>{"", "u", "u.discriminator", "u.{_d=1/2}a", "u.{_d=3}b",
                                                        "u.{_d=}c", "v", "v.discriminator", "v.{_d=1}y",
                                                        "v.{_d=3}x"}));
    EXPECT_EQ(ColumnNamed(*p, "u.{_d=}c").plainLongMemberName, "u.{_d=}c");
    EXPECT_EQ(ColumnNamed(*p, "v.{_d=3}x").plainLongMemberName, "v.x");
    const Column& header = ColumnNamed(*p, "u");
    // Three cases, so the header length is 3.
    EXPECT_EQ(header.length, 3);
    EXPECT_EQ(header.dataTypeName, "U");
    const Column& d = ColumnNamed(*p, "u.discriminator");
    EXPECT_EQ(d.name, "discriminator");
    const auto& labels = ValueOf(d.labelToMemberId);
    // Labels 1, 2 and 3 each have an entry; 1 and 2 lead to the same member, a.
    EXPECT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels.at(1), labels.at(2));
    ASSERT_TRUE(d.defaultMemberId.has_value());
    EXPECT_EQ(ValueOf(d.unionMembers).at(*d.defaultMemberId).name, "c");
    const Column& a = ColumnNamed(*p, "u.{_d=1/2}a");
    EXPECT_EQ(a.unionMarker, "{_d=1/2}");
    EXPECT_EQ(a.unionLabels, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(a.plainLongMemberName, "u.{_d=1/2}a");
    EXPECT_EQ(ColumnNamed(*p, "u.{_d=3}b").plainLongMemberName, "u.b");
    // The size lookup does not accept the plain name: "u.b" finds nothing and yields 0, like an
    // unknown name.
    EXPECT_EQ(p->GetTypeSizeByLongMemberName("u.b"), 0);
}

// The root header names Derived and records Base. It is followed by Base's own header, Base's
// members, and then Derived's members.
TEST(TypeWalk, DerivedStructureListsBaseHeaderAndMembersFirst) {
    const char* xml = R"(<types>
      <struct name="Base"><member name="id" type="int32"/></struct>
      <struct name="Derived" baseType="Base"><member name="v" type="float32"/></struct></types>)";
    auto p = MakeProcessor(TypeFromXml(xml, "Derived"), MakeConfiguration());
    ASSERT_EQ(p->columns->size(), 4u);
    EXPECT_EQ((*p->columns)[0]->name, "Derived");
    ASSERT_TRUE((*p->columns)[0]->baseType.has_value());
    EXPECT_EQ((*(*p->columns)[0]->baseType)->Name(), "Base");
    EXPECT_EQ((*p->columns)[1]->name, "Base");
    EXPECT_EQ((*p->columns)[1]->longMemberName, "");
    EXPECT_EQ((*p->columns)[2]->name, "id");
    EXPECT_EQ((*p->columns)[3]->name, "v");
    // Both headers share the empty long name; the map keeps the first.
    EXPECT_EQ(p->longMemberNameToTypeMap.at(""), static_cast<std::int32_t>(TypeKind::STRUCTURE));
}

// Checks enumerators, an alias of float64, unbounded and bounded strings, and a sequence whose
// maximum length is -1.
TEST(TypeWalk, EnumerationsAliasesAndUnboundedMembers) {
    const char* xml = R"(<types>
      <enum name="Color"><enumerator name="RED" value="3"/><enumerator name="GREEN" value="1"/></enum>
      <typedef name="Meters" type="float64"/>
      <struct name="S">
        <member name="c" type="nonBasic" nonBasicTypeName="Color"/>
        <member name="d" type="nonBasic" nonBasicTypeName="Meters"/>
        <member name="s" type="string"/>
        <member name="w" type="wstring" stringMaxLength="4"/>
        <member name="q" type="int32" sequenceMaxLength="-1"/>
      </struct></types>)";
    auto p = MakeProcessor(TypeFromXml(xml, "S"), MakeConfiguration());
    EXPECT_EQ(LongNames(*p), (std::vector<std::string>{"", "c", "d", "s", "w", "q", "q[i]"}));
    const Column& c = ColumnNamed(*p, "c");
    EXPECT_EQ(c.enumerators.size(), 2u);
    // Enumerators are keyed by value; firstEnumerator is the first one declared (RED, value 3),
    // not the one with the smallest value.
    EXPECT_EQ(c.enumerators.at(3).name, "RED");
    EXPECT_EQ(c.firstEnumerator.name, "RED");
    EXPECT_EQ(c.dataTypeName, "Color");
    // The alias is reported under the kind of its underlying type.
    EXPECT_EQ(ColumnNamed(*p, "d").typeKindName, "DDS_Double");
    // An unbounded string is given the int32 maximum as its network size.
    EXPECT_EQ(ColumnNamed(*p, "s").networkByteSize, 2147483647);
    EXPECT_EQ(ColumnNamed(*p, "w").networkByteSize, 13);
    EXPECT_EQ(ColumnNamed(*p, "w").memoryByteSize, 8);
    const Column& q = ColumnNamed(*p, "q");
    // sequenceMaxLength -1 marks the sequence unbounded, and its length is set to the int32
    // maximum.
    EXPECT_TRUE(q.isUnbounded);
    EXPECT_EQ(q.length, 2147483647);
    EXPECT_TRUE(ColumnNamed(*p, "d").enumerators.empty());
}

// Three unbounded strings, each sized at the int32 maximum, plus 1000 of metadata. The sum must
// clamp at 2147483647 instead of wrapping to a negative value.
TEST(TypeProcessor, TotalSizeSaturatesInsteadOfWrapping) {
    const char* xml = R"(<types><struct name="S">
        <member name="a" type="string"/><member name="b" type="string"/><member name="c" type="wstring"/>
      </struct></types>)";
    auto config = MakeConfiguration();
    config->constantMetadataSize = 1000;
    auto p = MakeProcessor(TypeFromXml(xml, "S"), config);
    EXPECT_EQ(p->totalSize, 2147483647);
}

// The metadata size is added once to the column sizes: 4 for the int32 and 15 for the 10-char
// string, plus 100.
TEST(TypeProcessor, AddsMetadataSizeAndRefusesNullTypes) {
    const char* xml = R"(<types><struct name="S">
        <member name="a" type="int32"/><member name="s" type="string" stringMaxLength="10"/>
      </struct></types>)";
    auto config = MakeConfiguration();
    config->constantMetadataSize = 100;
    EXPECT_EQ(MakeProcessor(TypeFromXml(xml, "S"), config)->totalSize, 4 + 15 + 100);
    try {
        TypeProcessor p("Missing", nullptr, config);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DT Missing is null. Cannot process type");
    }
}

// Forty nested structures around an int32 are accepted, and eighty are refused with a
// runtime_error.
TEST(TypeProcessor, RefusesTypesNestedBeyondTheLimit) {
    mw::DynamicTypePtr type = DynamicType::Primitive(TypeKind::INT32);
    for (int i = 0; i < 40; ++i)
        type = DynamicType::Structure("L" + std::to_string(i), {{.name = "m", .type = type}});
    EXPECT_NO_THROW(MakeProcessor(type, MakeConfiguration()));
    for (int i = 40; i < 80; ++i)
        type = DynamicType::Structure("L" + std::to_string(i), {{.name = "m", .type = type}});
    EXPECT_THROW(MakeProcessor(type, MakeConfiguration()), std::runtime_error);
}

// A DataProcessor with no-op Operation and Terminate, so that one can be constructed directly.
class NullProcessor : public DataProcessor {
public:
    using DataProcessor::DataProcessor;
    void Operation() override {}
    void Terminate() override {}
};

// With CSV output enabled, the DataProcessor constructor throws before the object exists.
TEST(DataProcessor, RefusesCsvOutput) {
    auto config = MakeConfiguration();
    config->enableCSVOutput = true;
    auto type = TypeFromXml(kPointXml, "Point");
    try {
        NullProcessor p("Point", type, nullptr, config, nullptr);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CSV SampleLogger is deprecated");
    }
}

}  // namespace
