// Scalar, text and enumeration writers, the cursor operations and MAP keys of one dissection.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DissectionTestSupport.h"

namespace {

// A dissector over a type of one column per written value, so each writer call has its column.
struct WriterFixture {
    // Members v0 to v(slots-1) are all INT32, so column i holds member v(i-1). Each step below
    // needs the one before it: the processor is built from the configuration, the sample from
    // both, and the dissector from the sample and configuration.
    explicit WriterFixture(const Formats& f = {}, int slots = 4) {
        std::vector<mw::MemberDescriptor> members;
        for (int i = 0; i < slots; ++i)
            members.push_back({.name = "v" + std::to_string(i), .type = mw::DynamicType::Primitive(mw::TypeKind::INT32)});
        config = MakeConfiguration(f);
        processor = MakeProcessor(mw::DynamicType::Structure("W", std::move(members)), config);
        sample = MakeSample(*processor, config);
        dissector = std::make_unique<DynamicDataDissector>(sample, config);
    }
    // The MAP text written under the column at that index (column 0 is the type's header).
    const std::string& MapText(int column) const {
        // Column 1 maps to the key "SampleData.v0", column 2 to "SampleData.v1", and so on. at()
        // throws if the writer added no MAP entry for that column, so a missing entry fails the
        // test instead of reading an empty string.
        return sample->outputter.mapOutput.at("SampleData.v" + std::to_string(column - 1));
    }

    std::shared_ptr<InternalEngineConfiguration> config;
    std::shared_ptr<TypeProcessor> processor;
    std::shared_ptr<DDSSample> sample;
    std::unique_ptr<DynamicDataDissector> dissector;
};

// Each case gets a fresh fixture, so its value always lands in column 1. The expected texts follow
// one pattern: float32 values get nine significant digits and float64 values get seventeen, with
// trailing zeros dropped. For example, 0.1 becomes "0.100000001" as float32 and
// "0.10000000000000001" as float64, while 2.5 stays "2.5".
TEST(ScalarWriters, FloatingPointTexts) {
    struct Case {
        double value;
        bool isFloat32;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.1, true, "0.100000001"},   {16777216.0, true, "16777216"}, {1e10, true, "1e+10"},
        {-0.0, true, "-0"},           {1e-7, true, "1.00000001e-07"}, {-nan, true, "-nan"},
        {inf, true, "inf"},           {0.1, false, "0.10000000000000001"}, {1e-7, false, "9.9999999999999995e-08"},
        {2.5, false, "2.5"},          {-inf, false, "-inf"},         {nan, false, "nan"},
    };
    for (const auto& c : cases) {
        WriterFixture w;
        SCOPED_TRACE(c.text);
        Json json = c.isFloat32 ? w.dissector->WriteFloat32(static_cast<float>(c.value)) : w.dissector->WriteFloat64(c.value);
        EXPECT_EQ(w.MapText(1), c.text);
        // Only finite values have their JSON checked, because a NaN never compares equal to
        // itself. The NaN and infinity cases are checked by their MAP text alone.
        if (std::isfinite(c.value)) {
            // A float32 write is expected to hold the value after rounding to float and widening
            // back to double. So 0.1 comes back as 0.100000001490116..., not as 0.1.
            EXPECT_EQ(json.get<double>(), c.isFloat32 ? static_cast<double>(static_cast<float>(c.value)) : c.value);
        }
    }
}

TEST(ScalarWriters, IntegerTextsAndJsonNumbers) {
    // There are eight slots and seven writes. Each write moves columnIndex on by one, from 1 to 8,
    // and the MAP texts fill columns 1 to 7.
    WriterFixture w({}, 8);
    auto& d = *w.dissector;
    EXPECT_EQ(d.WriteUInt8(255), 255);
    EXPECT_EQ(d.WriteInt16(-32768), -32768);
    EXPECT_EQ(d.WriteUInt16(65535), 65535);
    EXPECT_EQ(d.WriteUInt32(static_cast<std::uint32_t>(-1)), 4294967295u);
    EXPECT_EQ(d.WriteInt64(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(d.WriteUInt64(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
    // A NUL character is kept as a one-byte string in both the JSON and the MAP text. It is not
    // treated as an empty C string.
    EXPECT_EQ(d.WriteChar('\0'), std::string(1, '\0'));
    EXPECT_EQ(d.columnIndex, 8u);
    const char* texts[] = {"255", "-32768", "65535", "4294967295", "-9223372036854775808", "18446744073709551615"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w.MapText(i + 1), texts[i]);
    EXPECT_EQ(w.MapText(7), std::string(1, '\0'));
    // This eighth write goes to column 8. That column is one past the slots used by the writes
    // above it, since column 0 is the header.
    EXPECT_TRUE(d.WriteUInt8(1).is_number_unsigned());
}

// The STRING boolean format gives "TRUE" in both the JSON and the MAP. With the default format,
// the JSON holds a real bool and the MAP text is "0" for false.
TEST(ScalarWriters, BooleanFormats) {
    Formats f;
    f.boolean = Velorin::BooleanFormat::STRING;
    WriterFixture s(f);
    EXPECT_EQ(s.dissector->WriteBoolean(true), "TRUE");
    EXPECT_EQ(s.MapText(1), "TRUE");
    WriterFixture n;
    EXPECT_EQ(n.dissector->WriteBoolean(false), false);
    EXPECT_EQ(n.MapText(1), "0");
}

// With MAP output off, the writer never looks up a column. An index of 100 on a one-column type
// therefore does no harm, and the writer still moves the cursor on by one.
TEST(ScalarWriters, WithoutMapTheColumnsAreNotTouched) {
    Formats f;
    f.map = false;
    WriterFixture w(f, 1);
    w.dissector->columnIndex = 100;
    EXPECT_EQ(w.dissector->WriteInt32(5), 5);
    EXPECT_EQ(w.dissector->columnIndex, 101u);
}

// Rewinding to column 1 and writing again returns the new JSON value. The MAP keeps the first
// text, "1", and the cursor still advances.
TEST(ScalarWriters, DuplicateKeysKeepTheFirstValue) {
    WriterFixture w;
    w.dissector->WriteInt32(1);
    w.dissector->columnIndex = 1;
    EXPECT_EQ(w.dissector->WriteInt32(2), 2);
    EXPECT_EQ(w.MapText(1), "1");
    EXPECT_EQ(w.dissector->columnIndex, 2u);
}

TEST(TextWriters, WideStringsAndEnumerations) {
    WriterFixture w({}, 6);
    auto& d = *w.dissector;
    const Column& column = *(*w.processor->columns)[1];
    EXPECT_EQ(d.WriteWString(u"\u00e4\U0001F600", column), "\xC3\xA4\xF0\x9F\x98\x80");
    d.columnIndex = 2;
    std::u16string twoNul(u"ab");
    twoNul += u'\0';
    twoNul += u'\0';
    // The two NUL code units at the end come back as a single NUL byte after "ab".
    EXPECT_EQ(d.WriteWString(twoNul, *(*w.processor->columns)[2]), std::string("ab\0", 3));
    EXPECT_EQ(w.MapText(1), "\xC3\xA4\xF0\x9F\x98\x80");

    // This column stands alone and has no place in the processor. It knows only the enumerator 2,
    // so any other value is unknown to it.
    Column colors;
    Velorin::Enumerator green;
    green.value = 2;
    green.name = "GREEN";
    colors.enumerators.emplace(2, green);
    struct Case {
        Velorin::EnumFormat format;
        const char* text;
    };
    for (const auto& c : {Case{Velorin::EnumFormat::VALUE, "2"}, Case{Velorin::EnumFormat::NAME, "GREEN"},
                          Case{Velorin::EnumFormat::VALUE_AND_NAME, "(2) - GREEN"}}) {
        // The enum format is read from the shared configuration on each call. Changing it between
        // writes therefore takes effect on the very next write.
        w.config->enumOutputFormat = c.format;
        EXPECT_EQ(d.WriteEnum(2, colors), c.text);
    }
    // An unknown value is written as its plain number, even under VALUE_AND_NAME, which is the
    // format left from the loop.
    EXPECT_EQ(d.WriteEnum(-1, colors), "-1");
    // Looking up -1 must not add an entry to the enumerator map.
    EXPECT_EQ(colors.enumerators.size(), 1u);
}

TEST(Cursor, ResolvePathAndSequenceIndexes) {
    WriterFixture w;
    auto& d = *w.dissector;
    // When there are no indexes, each "[i]" placeholder is left as written.
    EXPECT_EQ(d.ResolvePath("a[i].b[i]"), "a[i].b[i]");
    d.m_sequenceIndexList = {1, 0};
    // Each "[i]" takes the next index from the list, in order.
    EXPECT_EQ(d.ResolvePath("a[i].b[i]"), "a[1].b[0]");
    d.m_sequenceIndexList = {4};
    // A literal index such as "[2]" is left alone. Only the "[i]" placeholder takes the single
    // index.
    EXPECT_EQ(d.ResolvePath("tracks[2].points[i].x"), "tracks[2].points[4].x");
    // SetSequenceIndex replaces the last entry of the list, here turning 4 into 7. On an empty
    // list it does nothing.
    d.SetSequenceIndex(7);
    EXPECT_EQ(d.m_sequenceIndexList, (std::vector<std::int32_t>{7}));
    d.m_sequenceIndexList.clear();
    d.SetSequenceIndex(3);
    EXPECT_TRUE(d.m_sequenceIndexList.empty());
}

// Column layout: 0 is the header of S, 1 is the header of x, 2 is x.a, 3 is x.b and 4 is y.
TEST(Cursor, SkipOperations) {
    const char* xml = R"(<types><struct name="In"><member name="a" type="int32"/><member name="b" type="int32"/></struct>
      <struct name="S"><member name="x" type="nonBasic" nonBasicTypeName="In"/><member name="y" type="int32"/></struct></types>)";
    auto config = MakeConfiguration();
    auto p = MakeProcessor(TypeFromXml(xml, "S"), config);
    DynamicDataDissector d(MakeSample(*p, config), config);
    d.columnIndex = 1;  // the header of x
    // Skipping the subtree of x from column 1 passes x and both its members, which leaves the
    // cursor at y.
    d.SkipColumnSubtree();
    EXPECT_EQ(d.columnIndex, 4u);
    d.columnIndex = 2;
    // Starting at x.a, this skips the columns deeper than level 2 (a and b) and stops at y.
    d.SkipDeeperColumns(2);
    EXPECT_EQ(d.columnIndex, 4u);
    // SkipColumn reports false on y. The subtree skip that follows leaves the cursor at 5, one
    // past the last column.
    EXPECT_FALSE(d.SkipColumn());
    d.SkipColumnSubtree();
    EXPECT_EQ(d.columnIndex, 5u);
}

TEST(Outputter, FirstValueWinsAndFormatsShapeTypedJson) {
    auto config = MakeConfiguration();
    Outputter out(0, config.get());
    // FeedField takes a group, a key, a typed value and an optional text. The typed value goes to
    // the JSON scratch object and the text goes to the MAP under "group.key".
    out.FeedField("G", "k", std::int32_t{1}, std::optional<std::string>("1"));
    // The second feed for "k" is ignored in both the JSON and the MAP.
    out.FeedField("G", "k", std::int32_t{2}, std::optional<std::string>("2"));
    // Without a text, the field reaches neither the JSON nor the MAP.
    out.FeedField("G", "none", std::int32_t{3}, std::nullopt);
    EXPECT_EQ(out.scratchJson.dump(), R"({"k":1})");
    EXPECT_EQ(out.mapOutput, (FieldMap{{"G.k", "1"}}));
    // PlaceScratch nests the scratch object under the path A then B in the document, and resets
    // the scratch to null for the next group.
    out.PlaceScratch({"A", "B"});
    EXPECT_TRUE(out.scratchJson.is_null());
    EXPECT_EQ(out.Document().dump(), R"({"A":{"B":{"k":1}}})");

    config->enumOutputFormat = Velorin::EnumFormat::NAME;
    // Under the NAME format, a text of the form "number - NAME" gives just "ALIVE". A text that
    // starts with "(2)" is kept whole, and a bare number is kept as the string "5".
    out.FeedField("G", "s", std::uint32_t{2}, std::optional<std::string>("2 - ALIVE"));
    out.FeedField("G", "t", std::uint32_t{2}, std::optional<std::string>("(2) - NOT_READ_SAMPLE"));
    out.FeedField("G", "u", std::uint32_t{5}, std::optional<std::string>("5"));
    EXPECT_EQ(out.scratchJson.dump(), R"({"s":"ALIVE","t":"(2) - NOT_READ_SAMPLE","u":"5"})");
}

TEST(Outputter, JsonOffFillsOnlyTheMap) {
    Formats f;
    f.json = false;
    const auto config = MakeConfiguration(f);
    Outputter out(0, config.get());
    // With JSON off, a field still fills the MAP, but the scratch object and the document stay
    // null.
    out.FeedField("G", "k", std::string("v"), std::optional<std::string>("v"));
    EXPECT_TRUE(out.scratchJson.is_null());
    EXPECT_TRUE(out.Document().is_null());
    EXPECT_EQ(out.mapOutput.size(), 1u);
    // An output setting of 12 enables the flag 8, while 4 does not.
    EXPECT_TRUE(IsOutputEnabled(12, 8));
    EXPECT_FALSE(IsOutputEnabled(4, 8));
}

}  // namespace
