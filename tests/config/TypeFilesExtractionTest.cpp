// Documentation, bounds, defaults and constants read out of type files into the metadata maps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DdsConfigTestSupport.h"
#include "config/MemberMetadataMerge.h"
#include "config/TypeFilesMetadataExtractor.h"
#include "config/XMLParser.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

namespace {

const fs::path kExtractionData = kConfigData / "extraction";

// Each file is extracted with its own folder as the base that includes resolve against;
// TypeFileRecord's second field is that base, as AnIncludedFileIsWalkedOnceAgainstTheSameFolder
// shows.
void Extract(EngineDDSConfig& config, const fs::path& file) {
    XMLParser::ExtractTypeFilesInfo(TypeFileRecord{file, file.parent_path()}, config);
}

struct RefusalCase {
    const char* fixture;
    const char* message;  // {path} is the fixture's path, {folder} its folder
};

class ExtractionRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ExtractionRefusal, RaisesItsOwnText) {
    const fs::path file = kExtractionData / (std::string(GetParam().fixture) + ".xml");
    // A fresh, empty configuration per row, so a duplicate can come only from the fixture itself
    // or its includes.
    const auto config = MakeConfig({});
    std::string expected = GetParam().message;
    // Every occurrence of each token is replaced, the search restarting from the beginning after
    // each replacement.
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"{path}", file.string()},
                                       std::pair<std::string, std::string>{"{folder}", kExtractionData.string()}}) {
        for (auto at = expected.find(token); at != std::string::npos; at = expected.find(token)) {
            expected.replace(at, token.size(), value);
        }
    }
    // FailureOf yields the thrown message, so the whole text must match, not just part of it.
    EXPECT_EQ(FailureOf([&] { Extract(*config, file); }), expected);
    // A refused file still counts as walked.
    EXPECT_TRUE(config->ExtractedTypeFiles.contains(file.string()) || std::string(GetParam().fixture) == "malformed");
}

// Each row names a fixture file and the exact message its extraction must raise. Duplicates are
// reported by full name, with a member written as type.member. A boolean text that is not a
// literal is looked up as a constant, so boolean_yes fails on a missing constant; its names carry
// no module prefix, unlike the M:: prefixed names of missing_constant. The three range rows share
// one message format; their texts must match exactly as written here.
INSTANTIATE_TEST_SUITE_P(
    Messages, ExtractionRefusal,
    testing::Values(
        RefusalCase{"malformed", "error parsing dds type file (skipping file parsing) {path}"},
        RefusalCase{"missing_include", "included file {folder}/absent.xml doesn't exist"},
        RefusalCase{"broken_include", "error parsing included file {folder}/malformed.xml"},
        RefusalCase{"duplicate_const", "const allready exists M::C . File {path}"},
        RefusalCase{"duplicate_struct", "struct allready exists M::S . File {path}"},
        RefusalCase{"duplicate_union", "union allready exists M::U . File {path}"},
        RefusalCase{"duplicate_enum", "enum allready exists M::E . File {path}"},
        RefusalCase{"duplicate_enumerator", "enumerator allready exists M::E.A . File {path}"},
        RefusalCase{"duplicate_typedef", "typedef allready exists M::T . File {path}"},
        RefusalCase{"duplicate_member", "member allready exists M::S.a . File {path}"},
        RefusalCase{"duplicate_union_member", "union member allready exists M::U.a . File {path}"},
        RefusalCase{"two_default_literals",
                    " enum M::E has more than 1 enumerator without defaultLiteral flag: B .Cannot process file."},
        RefusalCase{"key_and_optional", "member id (file: {path}) cannot be key and optional."},
        RefusalCase{"unknown_non_basic", "No type found for nonBasicType: M::Nope in file {path}"},
        RefusalCase{"basic_with_non_basic_name",
                    "Member M::x in struct M::S cannot have a basic type definition and a nonBasicTypeName "
                    "definition. File {path}"},
        RefusalCase{"min_above_max",
                    "field/member/typedef x (file: {path}) min / max / defaultValue attributes are not in range. "
                    "Should be minValue <= defaultValue <= maxValue. Also, default notation is not applicable of "
                    "optional members"},
        RefusalCase{"default_on_optional",
                    "field/member/typedef x (file: {path}) min / max / defaultValue attributes are not in range. "
                    "Should be minValue <= defaultValue <= maxValue. Also, default notation is not applicable of "
                    "optional members"},
        RefusalCase{"typedef_bound_exceeded",
                    "field/member/typedef x (file: {path}) min / max / defaultValue attributes are not in range.Should "
                    "be minValue <= defaultValue <= maxValue. Also, default notation is not applicable for optional "
                    "members"},
        RefusalCase{"negative_unsigned_min", "Out of range integer '-1' for field 'x'."},
        RefusalCase{"byte_default_too_large", "Out of range integer '300' for field 'b'."},
        RefusalCase{"char_default_two_letters",
                    "Out of range value 'AB' for field 'c': must be exactly one character."},
        RefusalCase{"missing_constant", "Cannot find constant in ddsConstantsMap: M::LIMIT for member M::x"},
        RefusalCase{"boolean_yes", "Cannot find constant in ddsConstantsMap: yes for member flag"}),
    [](const testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.fixture); });

// Extraction of inline type files written into a temporary folder.
class Extraction : public testing::Test {
protected:
    // Writes the text as types.xml in this test's folder and extracts it; ros2 is passed to
    // MakeConfig and turns on the constant listing tested in
    // Ros2ConstantsJoinTheCommentOfByteMembers.
    std::shared_ptr<EngineDDSConfig> ExtractText(const std::string& text, bool ros2 = false) {
        const auto config = MakeConfig({}, "", ros2);
        Extract(*config, folder_.Write("types.xml", text));
        return config;
    }
    // Each test gets its own folder, so files written by one test are not seen by another.
    TempFolder folder_;
};

TEST_F(Extraction, ACommentDocumentsOnlyTheNodeRightAfterIt) {
    const auto config = ExtractText(R"(<types>
  <!--before A-->
  <struct name="A">
    <!--first-->
    <member name="a1" type="int32"/>
    <member name="a2" type="int32"/>
    <!--after the last member-->
  </struct>
  <struct name="B">
    <member name="b1" type="int32"/>
  </struct>
  <!--before the module-->
  <module name="M">
    <struct name="C"><member name="c" type="int32"/></struct>
  </module>
  <!--one--><!--two-->
  <struct name="D"><member name="d" type="int32"/></struct>
  <directive kind="note">from a directive</directive>
  <struct name="E"><member name="e" type="int32"/></struct>
</types>)");
    const auto& map = config->TypeFilesMetadataMap;
    // A comment placed before an element documents that element.
    EXPECT_EQ(map.at("A").userComment, "before A");
    EXPECT_EQ(map.at("A.a1").userComment, "first");
    // a2 follows a1 and not a comment, so it gets an empty comment.
    EXPECT_EQ(map.at("A.a2").userComment, "");
    // A comment left after the last child of A is carried to the next element read, B, and not to
    // A.
    EXPECT_EQ(map.at("B").userComment, "after the last member");
    // The comment before module M is not passed on to the first struct inside the module.
    EXPECT_EQ(map.at("M::C").userComment, "");
    // Of two adjacent comments only the last one is kept.
    EXPECT_EQ(map.at("D").userComment, "two");
    // The text of a directive documents the next element the way a comment does.
    EXPECT_EQ(map.at("E").userComment, "from a directive");
}

TEST_F(Extraction, NamesAreQualifiedByTheirModules) {
    const auto config = ExtractText(R"(<types>
  <module name="A"><module name="B">
    <struct name="S"><member name="x" type="int32"/></struct>
  </module>
  <struct name="T"><member name="y" type="int32"/></struct>
  </module>
  <struct name="Top"><member name="z" type="int32"/></struct>
</types>)");
    // Full names are joined with :: through every enclosing module and listed in document order.
    EXPECT_THAT(config->StructAndUnionNames, ElementsAre("A::B::S", "A::T", "Top"));
    EXPECT_TRUE(config->TypeFilesMetadataMap.contains("A::B::S.x"));
    EXPECT_TRUE(config->TypeFilesMetadataMap.contains("A::T.y"));
    EXPECT_TRUE(config->TypeFilesMetadataMap.contains("Top.z"));
    ASSERT_EQ(config->typesBasicInfo.size(), 3u);
    // name holds the short name, fullName the qualified one.
    EXPECT_EQ(config->typesBasicInfo[0].name, "S");
    EXPECT_EQ(config->typesBasicInfo[0].fullName, "A::B::S");
}

TEST_F(Extraction, OnlyExactNestingMarksMakeAStructureNested) {
    const auto config = ExtractText(R"(<types>
  <struct name="TopLevelFalse" topLevel="false"/>
  <struct name="TopLevelZero" topLevel="0"/>
  <struct name="NestedTrue" nested="true"/>
  <struct name="NestedOne" nested="1"/>
  <struct name="TopLevelCapitals" topLevel="FALSE"/>
  <struct name="NestedYes" nested="yes"/>
  <struct name="Plain"/>
</types>)");
    std::vector<std::string> nested;
    for (const auto& info : config->typesBasicInfo) {
        if (info.isNested) nested.push_back(info.name);
    }
    // Only lowercase false or 0 for topLevel and true or 1 for nested mark a structure nested;
    // capitals, yes, or no attribute leave it top-level.
    EXPECT_THAT(nested, ElementsAre("TopLevelFalse", "TopLevelZero", "NestedTrue", "NestedOne"));
}

TEST_F(Extraction, ValuesAreResolvedThroughConstantsAndLiterals) {
    const auto config = ExtractText(R"(<types>
  <const name="OTHER" type="int32" value="7"/>
  <module name="M">
    <const name="LIMIT" type="int32" value="10"/>
    <const name="ALIAS" type="int32" value="LIMIT"/>
    <enum name="E"><enumerator name="X"/></enum>
    <struct name="S">
      <member name="a" type="int32" max="LIMIT"/>
      <member name="b" type="int32" max="M::LIMIT"/>
      <member name="mode" type="nonBasic" nonBasicTypeName="E" default="ALIAS"/>
      <member name="flag" type="boolean" default="TRUE"/>
      <member name="off" type="boolean" default="false"/>
      <member name="text" type="string" default="anything at all"/>
      <member name="optionalText" type="string" optional="true" default="kept"/>
    </struct>
  </module>
</types>)");
    const auto& map = config->TypeFilesMetadataMap;
    // A bare constant name is resolved with the member's module prefix, so LIMIT and M::LIMIT both
    // give 10.
    EXPECT_EQ(map.at("M::S.a").max, "10");
    EXPECT_EQ(map.at("M::S.b").max, "10");
    // ALIAS maps to the text LIMIT, and that text is not looked up again.
    EXPECT_EQ(map.at("M::S.mode").defaultValue, "LIMIT");  // a constant's value is not followed further
    // Boolean literals are matched regardless of case and stored as 1 or 0.
    EXPECT_EQ(map.at("M::S.flag").defaultValue, "1");
    EXPECT_EQ(map.at("M::S.off").defaultValue, "0");
    // A string default is kept as written, with no constant lookup.
    EXPECT_EQ(map.at("M::S.text").defaultValue, "anything at all");
    // An optional string keeps its default; the range table below refuses a default only on an
    // optional int32.
    EXPECT_EQ(map.at("M::S.optionalText").defaultValue, "kept");
    // Constants are stored under their full module path; ALIAS keeps its unresolved text.
    EXPECT_THAT(config->ddsConstantsMap,
                ElementsAre(Pair("M::ALIAS", "LIMIT"), Pair("M::LIMIT", "10"), Pair("OTHER", "7")));
}

TEST_F(Extraction, Ros2ConstantsJoinTheCommentOfByteMembers) {
    const std::string text = R"(<types>
  <module name="pkg"><module name="msg"><module name="dds_">
    <module name="Foo_Constants">
      <const name="MAX" type="int32" value="10"/>
      <const name="MIN" type="int32" value="1"/>
    </module>
    <module name="FooConstants"><const name="MODE" type="int32" value="2"/></module>
    <struct name="Foo_">
      <!--the state-->
      <member name="state" type="byte"/>
      <member name="count" type="int32"/>
    </struct>
  </module></module></module>
</types>)";
    // With ros2 on, the byte member's comment is followed by the constants of Foo_Constants, one
    // name = value per line; MODE, in FooConstants, is not listed.
    const auto withRos2 = ExtractText(text, true);
    EXPECT_EQ(withRos2->TypeFilesMetadataMap.at("pkg::msg::dds_::Foo_.state").userComment,
              "the stateROS2 constants under namespace pkg::msg::dds_::Foo_Constants:\nMAX = 10\nMIN = 1\n");
    // The int32 member count gets no listing.
    EXPECT_EQ(withRos2->TypeFilesMetadataMap.at("pkg::msg::dds_::Foo_.count").userComment, "");
    TempFolder other;
    // A constant named like the scope itself has no short name after it; it is listed, not a failure.
    const auto scopeNamed = MakeConfig({}, "", true);
    Extract(*scopeNamed, other.Write("scope.xml", R"(<types><module name="m">
  <const name="S_Constants" type="int32" value="3"/>
  <struct name="S"><member name="b" type="byte"/></struct>
</module></types>)"));
    EXPECT_EQ(scopeNamed->TypeFilesMetadataMap.at("m::S.b").userComment,
              "ROS2 constants under namespace m::SConstants:\n = 3\n");
    const auto without = MakeConfig({});
    Extract(*without, other.Write("types.xml", text));
    // The same text extracted without ros2 leaves only the member's own comment.
    EXPECT_EQ(without->TypeFilesMetadataMap.at("pkg::msg::dds_::Foo_.state").userComment, "the state");
}

TEST_F(Extraction, EnumeratorsAndDiscriminatorsCarryTheirMarks) {
    const auto config = ExtractText(R"(<types>
  <enum name="E">
    <enumerator name="A" defaultLiteral="false"/>
    <!--the default-->
    <enumerator name="B" defaultLiteral="true"/>
    <enumerator name="C" defaultLiteral="TRUE"/>
  </enum>
  <union name="Documented">
    <!--chooses-->
    <discriminator type="int32"/>
    <case><caseDiscriminator value="1"/><member name="x" type="int32" unit="m"/></case>
  </union>
  <union name="Plain">
    <discriminator type="int32"/>
    <case><caseDiscriminator value="1"/><member name="y" type="int32"/></case>
  </union>
</types>)");
    // Only lowercase true sets isDefault; TRUE does not, unlike boolean member defaults, which
    // accept any case.
    EXPECT_THAT(config->EnumsMetadataMap,
                ElementsAre(Pair("E.A", testing::Field(&EnumeratorMetadata::isDefault, false)),
                            Pair("E.B", testing::Field(&EnumeratorMetadata::isDefault, true)),
                            Pair("E.C", testing::Field(&EnumeratorMetadata::isDefault, false))));
    EXPECT_EQ(config->EnumsMetadataMap.at("E.B").userComment, "the default");
    // The discriminator's comment is kept under union.discriminator, and every union member gets
    // an entry even without a comment; entries are ordered by key.
    EXPECT_THAT(config->m_ddsUnionCommentsMap, ElementsAre(Pair("Documented.discriminator", "chooses"),
                                                           Pair("Documented.x", ""), Pair("Plain.y", "")));
    EXPECT_EQ(config->UnionMembersMetadataMap.at("Documented.x").unit, "m");
    // The union itself is not a leaf, and its members are kept out of TypeFilesMetadataMap.
    EXPECT_FALSE(config->TypeFilesMetadataMap.at("Plain").isLeaf);
    EXPECT_FALSE(config->TypeFilesMetadataMap.contains("Plain.y"));
}

TEST_F(Extraction, AMemberOfANamedTypeMergesItsDocumentation) {
    const auto config = ExtractText(R"(<types>
  <!--s-->
  <struct name="Inner"><member name="v" type="int32"/></struct>
  <!--limited-->
  <typedef name="Limited" type="int32" max="100" unit="kg"/>
  <struct name="Outer">
    <!--m-->
    <member name="inner" type="nonBasic" nonBasicTypeName="Inner"/>
    <member name="wide" type="nonBasic" nonBasicTypeName="Limited" default="200" max="300"/>
    <member name="plain" type="nonBasic" nonBasicTypeName="Limited"/>
  </struct>
</types>)");
    const auto& map = config->TypeFilesMetadataMap;
    // The member's own comment m is joined to the comment of struct Inner, s, with " ; ".
    EXPECT_EQ(map.at("Outer.inner").userComment, "m ; s");
    // A member whose type is a struct is not a leaf.
    EXPECT_FALSE(map.at("Outer.inner").isLeaf);
    // Its own maximum wins over the typedef's, so its default fits.
    EXPECT_EQ(map.at("Outer.wide").max, "300");
    EXPECT_EQ(map.at("Outer.wide").defaultValue, "200");
    // Without values of its own, plain takes the typedef's maximum, unit, comment and kind.
    EXPECT_EQ(map.at("Outer.plain").max, "100");
    EXPECT_EQ(map.at("Outer.plain").unit, "kg");
    EXPECT_EQ(map.at("Outer.plain").userComment, "limited");
    // 0x4005 is the kind TypeNameToTypeKind gives for int32.
    EXPECT_EQ(map.at("Outer.plain").typeKind, 0x4005);
    // The typedef itself records the kind of its underlying basic type.
    EXPECT_EQ(config->TypedefsMetadataMap.at("Limited").typeKind, 0x4005);
}

TEST_F(Extraction, AnIncludedFileIsWalkedOnceAgainstTheSameFolder) {
    // common.xml includes itself; the walk still ends, because a file walked before is skipped.
    folder_.Write("sub/common.xml", R"(<types><include file="sub/common.xml"/><struct name="Common"/></types>)");
    folder_.Write("sub/first.xml", R"(<types><include file="sub/common.xml"/><struct name="First"/></types>)");
    // An include without a file attribute does not stop the walk.
    folder_.Write("second.xml", R"(<types><include file="sub/common.xml"/><include/><struct name="Second"/></types>)");
    const auto config = MakeConfig({});
    // Both files resolve their includes against the same folder, even the one in the sub-folder.
    XMLParser::ExtractTypeFilesInfo(TypeFileRecord{folder_.Path() / "sub" / "first.xml", folder_.Path()}, *config);
    XMLParser::ExtractTypeFilesInfo(TypeFileRecord{folder_.Path() / "second.xml", folder_.Path()}, *config);
    // Common is read once although three files include it, and it comes before the file that first
    // includes it.
    EXPECT_THAT(config->StructAndUnionNames, ElementsAre("Common", "First", "Second"));
    EXPECT_EQ(config->ExtractedTypeFiles.size(), 3u);
    // A file walked before is skipped as a whole.
    EXPECT_NO_THROW(
        XMLParser::ExtractTypeFilesInfo(TypeFileRecord{folder_.Path() / "second.xml", folder_.Path()}, *config));
    // Walking second.xml again adds no types and raises no duplicate error.
    EXPECT_EQ(config->typesBasicInfo.size(), 3u);
}

// Several aliases share one kind, as byte, octet, uint8 and int8 all give 0x4002. Matching is
// exact: Long with a capital and int32 with a trailing space give 0, the same as nonBasic.
TEST(TypeNameToTypeKind, MapsTheBasicNamesExactly) {
    const std::vector<std::pair<const char*, std::int32_t>> table = {{"boolean", 0x4001},
                                                                     {"byte", 0x4002},
                                                                     {"octet", 0x4002},
                                                                     {"uint8", 0x4002},
                                                                     {"int8", 0x4002},
                                                                     {"int16", 0x4003},
                                                                     {"short", 0x4003},
                                                                     {"uint16", 0x4004},
                                                                     {"unsignedShort", 0x4004},
                                                                     {"int32", 0x4005},
                                                                     {"long", 0x4005},
                                                                     {"char32", 0x4005},
                                                                     {"uint32", 0x4006},
                                                                     {"unsignedLong", 0x4006},
                                                                     {"int64", 0x4007},
                                                                     {"longLong", 0x4007},
                                                                     {"uint64", 0x4008},
                                                                     {"unsignedLongLong", 0x4008},
                                                                     {"float32", 0x4009},
                                                                     {"float", 0x4009},
                                                                     {"float64", 0x400A},
                                                                     {"double", 0x400A},
                                                                     {"float128", 0x400B},
                                                                     {"longDouble", 0x400B},
                                                                     {"char8", 0x400C},
                                                                     {"char", 0x400C},
                                                                     {"char16", 0x400D},
                                                                     {"wchar", 0x400D},
                                                                     {"string", 0x8206},
                                                                     {"wstring", 0x8208},
                                                                     {"nonBasic", 0},
                                                                     {"Long", 0},
                                                                     {"", 0},
                                                                     {"int32 ", 0}};
    for (const auto& [name, kind] : table) {
        EXPECT_EQ(XMLParser::TypeNameToTypeKind(name), kind) << "'" << name << "'";
    }
}

// One row of the range table: a label, a kind code, the min, max and default texts, the optional
// flag and the expected answer.
struct RangeCase {
    const char* name;
    std::int32_t kind;
    const char* min;
    const char* max;
    const char* defaultValue;
    bool optional;
    bool valid;
};

TEST(CheckRangesValidity, AnswersByTheKindsOrder) {
    // String kinds ignore their texts; kind 0 passes even with min above max. An optional member
    // passes with ordered bounds, but a non-string optional with a default fails. The zero-default
    // rows show an empty default counts as zero, below a minimum of 1 or of a. Boolean texts
    // compare as 1 and 0, so true exceeds false. A NaN default passes, and char16 is checked over
    // the uint16 range up to 65535.
    const std::vector<RangeCase> table = {
        {"int32 min above max", 0x4005, "10", "5", "", false, false},
        {"int32 default inside", 0x4005, "-5", "5", "0", false, true},
        {"int32 zero default outside", 0x4005, "1", "9", "", false, false},
        {"optional int32 needs only ordered bounds", 0x4005, "1", "9", "", true, true},
        {"optional int32 with a default", 0x4005, "1", "9", "5", true, false},
        {"optional string with a default", 0x8206, "", "", "x", true, true},
        {"string ignores its texts", 0x8206, "z", "a", "q", false, true},
        {"no kind", 0, "9", "1", "", false, true},
        {"uint64 extremes", 0x4008, "0", "18446744073709551615", "18446744073709551615", false, true},
        {"int64 lowest", 0x4007, "-9223372036854775808", "", "-9223372036854775808", false, true},
        {"boolean default true below max false", 0x4001, "", "false", "true", false, false},
        {"char8 default inside", 0x400C, "a", "z", "m", false, true},
        {"char8 zero default below min", 0x400C, "a", "z", "", false, false},
        {"float32 beyond max", 0x4009, "", "1.5", "2", false, false},
        {"float64 NaN never fails", 0x400A, "1", "2", "nan", false, true},
        {"float128 like float64", 0x400B, "-1e300", "1e300", "0", false, true},
        {"char16 as uint16", 0x400D, "", "65535", "65535", false, true},
    };
    for (const RangeCase& c : table) {
        MemberMetadata metadata;
        metadata.min = c.min;
        metadata.max = c.max;
        metadata.defaultValue = c.defaultValue;
        metadata.isOptional = c.optional;
        EXPECT_EQ(XMLParser::CheckRangesValidity(metadata, "f", c.kind), c.valid) << c.name;
    }
}

TEST(CheckRangesValidity, RefusesKindsOutsideItsTable) {
    // 0x8109 is outside the kinds the check accepts; the message gives it in decimal, 33033.
    EXPECT_EQ(FailureOf([] { XMLParser::CheckRangesValidity(MemberMetadata{}, "f", 0x8109); }),
              "MLParser::CheckRangesValidity. Non valid type provided 33033");
}

TEST(ConvertConstantValue, ResolvesLiteralsAndConstants) {
    const auto config = MakeConfig({});
    // The constants are set directly, with no file read.
    config->ddsConstantsMap = {{"M::LIMIT", "10"}, {"Other::X", "x"}};
    // The extractor is given the raw pointer, so config must outlive it.
    const TypeFilesMetadataExtractor extractor(config.get());
    // The arguments are the value, the module prefix, the member's full name and the type name.
    EXPECT_EQ(extractor.ConvertConstantValue("TRUE", "M::", "M::f", "boolean"), "1");
    EXPECT_EQ(extractor.ConvertConstantValue("False", "M::", "M::f", "boolean"), "0");
    // String values are returned as written, with no lookup.
    EXPECT_EQ(extractor.ConvertConstantValue("any text", "M::", "M::f", "wstring"), "any text");
    // The bare name is prefixed with M:: and found as M::LIMIT.
    EXPECT_EQ(extractor.ConvertConstantValue("LIMIT", "M::", "M::f", "int32"), "10");
    // A qualified name is found as written, even from another module.
    EXPECT_EQ(extractor.ConvertConstantValue("Other::X", "M::", "M::f", "char8"), "x");
    // yes is not a boolean literal, so it is looked up as M::yes, and the failure message shows
    // that prefixed name.
    EXPECT_EQ(FailureOf([&] { extractor.ConvertConstantValue("yes", "M::", "M::f", "boolean"); }),
              "Cannot find constant in ddsConstantsMap: M::yes for member M::f");
}

TEST(MergeMemberMetadata, OwnValuesWinAndCommentsJoin) {
    MemberMetadata own;
    own.userComment = "own";
    own.max = "5";
    own.nonBasicTypeName = "T";
    own.isOptional = true;
    MemberMetadata referenced;
    referenced.userComment = "ref";
    referenced.min = "1";
    referenced.max = "9";
    referenced.unit = "m";
    referenced.typeKind = 0x4005;
    referenced.isLeaf = false;
    // The member's own metadata comes first, the referenced type's second.
    const MemberMetadata merged = MergeMemberMetadata(own, referenced);
    EXPECT_EQ(merged.userComment, "own ; ref");
    // own sets no minimum, so the referenced 1 fills it, while own's maximum of 5 beats 9.
    EXPECT_EQ(merged.min, "1");
    EXPECT_EQ(merged.max, "5");
    EXPECT_EQ(merged.unit, "m");
    EXPECT_EQ(merged.typeKind, 0x4005);
    // The referenced side's isLeaf of false is not carried over.
    EXPECT_TRUE(merged.isLeaf);
    // Fields set only on own are kept.
    EXPECT_TRUE(merged.isOptional);
    EXPECT_EQ(merged.nonBasicTypeName, "T");
    // With no own comment, no " ; " separator is added.
    EXPECT_EQ(MergeMemberMetadata(MemberMetadata{}, referenced).userComment, "ref");
}

}  // namespace
