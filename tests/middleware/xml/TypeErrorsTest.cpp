/*
 * Feeds the type loader documents it must refuse and checks each refusal: an XmlTypeError whose
 * text starts with the source and line of the offending element, for unsupported or inconsistent
 * definitions, a foreign root, nesting past the module and type limits, and every truncation of a
 * valid file. The deepest types still accepted are also encoded to XCDR2 and decoded back without
 * a throw.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "middleware/cdr/Cdr.h"
#include "middleware/xml/TypeLoader.h"

namespace {

// One row of the table; its name becomes the test's name suffix, so each name must be unique and
// made only of letters, digits and underscores, as GoogleTest requires.
struct MalformedCase {
    const char* name;
    const char* xml;
    // The message must contain this text; line 3 is the line of the offending element in every case.
    const char* message;
};

// Each document puts the offending element on line 3.
const MalformedCase kMalformed[] = {
    {"NotWellFormed", "<types>\n<struct name='S'>\n<member name='a' type='int32' <</struct></types>", "malformed XML"},
    {"Bitmask", "<types>\n<module name='M'>\n<bitmask name='B'/></module></types>",
     "<bitmask>: bitmask definitions are not supported"},
    {"Bitset", "<types>\n\n<bitset name='B'/></types>", "<bitset>: bitset definitions are not supported"},
    {"Valuetype", "<types>\n\n<valuetype name='V'/></types>", "<valuetype>: valuetype definitions are not supported"},
    {"UnknownElement", "<types>\n\n<structure name='S'/></types>", "<structure>: unexpected element in <types>"},
    {"UnknownMemberElement", "<types>\n<struct name='S'>\n<field name='a' type='int32'/></struct></types>",
     "<field>: unexpected element in <struct>"},
    {"UnknownBasicType", "<types>\n<struct name='S'>\n<member name='a' type='int33'/></struct></types>",
     "unknown type name 'int33'"},
    {"BasicNamesAreCaseSensitive", "<types>\n<struct name='S'>\n<member name='a' type='Long'/></struct></types>",
     "unknown type name 'Long'"},
    {"MissingType", "<types>\n<struct name='S'>\n<member name='a'/></struct></types>", "missing attribute 'type'"},
    {"MissingName", "<types>\n<struct name='S'>\n<member type='int32'/></struct></types>",
     "<member>: missing attribute 'name'"},
    {"NonBasicWithoutName", "<types>\n<struct name='S'>\n<member name='a' type='nonBasic'/></struct></types>",
     "needs attribute 'nonBasicTypeName'"},
    {"UnknownReference",
     "<types>\n<struct name='S'>\n<member name='a' type='nonBasic' nonBasicTypeName='Later'/></struct>\n<struct "
     "name='Later'/></types>",
     "unknown type 'Later'"},
    {"RecursiveSequence",
     "<types>\n<struct name='Node'>\n<member name='kids' type='nonBasic' nonBasicTypeName='Node' "
     "sequenceMaxLength='-1'/></struct></types>",
     "type Node refers to itself; recursive types are not supported"},
    {"RecursiveUnion",
     "<types><module name='M'>\n<union name='U'><discriminator type='int32'/>\n<case><caseDiscriminator "
     "value='1'/><member name='u' type='nonBasic' nonBasicTypeName='M::U'/></case></union></module></types>",
     "type M::U refers to itself"},
    {"RecursiveTypedef",
     "<types>\n\n<typedef name='T' type='nonBasic' nonBasicTypeName='T' sequenceMaxLength='3'/></types>",
     "type T refers to itself"},
    {"RecursiveBase", "<types>\n\n<struct name='S' baseType='S'/></types>", "type S refers to itself"},
    {"BaseNotStruct", "<types><enum name='E'><enumerator name='A'/></enum>\n\n<struct name='S' baseType='E'/></types>",
     "base type E is not a struct"},
    {"BadExtensibility", "<types>\n\n<struct name='S' extensibility='extensible'/></types>",
     "extensibility must be final, appendable or mutable"},
    {"BadKeyFlag", "<types>\n<struct name='S'>\n<member name='a' type='int32' key='yes'/></struct></types>",
     "attribute 'key' must be true or false"},
    {"KeyAndOptional",
     "<types>\n\n<struct name='S'><member name='a' type='int32' key='true' optional='true'/></struct></types>",
     "key member a cannot be optional"},
    {"DuplicateMember",
     "<types>\n\n<struct name='S'><member name='a' type='int32'/><member name='a' type='int8'/></struct></types>",
     "member a defined twice"},
    {"ZeroStringBound",
     "<types>\n<struct name='S'>\n<member name='a' type='string' stringMaxLength='0'/></struct></types>",
     "'stringMaxLength' must be -1 (unbounded) or 1 to 2147483647"},
    {"StringBoundOnInteger",
     "<types>\n<struct name='S'>\n<member name='a' type='int32' stringMaxLength='4'/></struct></types>",
     "stringMaxLength applies only to string and wstring"},
    {"UnknownConstantBound",
     "<types>\n<struct name='S'>\n<member name='a' type='int32' sequenceMaxLength='N'/></struct></types>",
     "'N' is neither an integer nor a known constant"},
    {"ZeroDimension",
     "<types>\n<struct name='S'>\n<member name='a' type='int32' arrayDimensions='2,0'/></struct></types>",
     "array dimension must be 1 to 2147483647, not 0"},
    {"EmptyDimension",
     "<types>\n<struct name='S'>\n<member name='a' type='int32' arrayDimensions='2,'/></struct></types>",
     "'' is neither an integer nor a known constant"},
    {"HugeArray",
     "<types>\n<struct name='S'>\n<member name='a' type='int32' arrayDimensions='65536,65536'/></struct></types>",
     "array of more than 2147483647 elements"},
    {"MapMember", "<types>\n<struct name='S'>\n<member name='a' type='int32' mapKeyType='string'/></struct></types>",
     "map types are not supported"},
    {"HashedIds", "<types>\n\n<struct name='S' autoid='hash'/></types>", "autoid 'hash' is not supported"},
    {"UnionWithoutDiscriminator", "<types>\n\n<union name='U'/></types>", "union without a discriminator"},
    {"FloatDiscriminator",
     "<types><union name='U'>\n\n<discriminator type='float32'/><case><caseDiscriminator value='1'/><member name='a' "
     "type='int8'/></case></union></types>",
     "<discriminator>: discriminator type float32 is not an integer"},
    {"CaseWithoutMember",
     "<types><union name='U'><discriminator type='int32'/>\n\n<case><caseDiscriminator "
     "value='1'/></case></union></types>",
     "case without a member"},
    {"LabelNotEnumerator",
     "<types><enum name='E'><enumerator name='A'/></enum><union name='U'><discriminator type='nonBasic' "
     "nonBasicTypeName='E'/><case>\n\n<caseDiscriminator value='B'/><member name='a' "
     "type='int8'/></case></union></types>",
     "'B' is not an enumerator of E"},
    {"LabelOutOfRange",
     "<types><union name='U'><discriminator type='int16'/><case>\n\n<caseDiscriminator value='40000'/><member name='a' "
     "type='int8'/></case></union></types>",
     "label 40000 does not fit the discriminator type int16"},
    {"DuplicateLabel",
     "<types>\n\n<union name='U'><discriminator type='int32'/><case><caseDiscriminator value='1'/><member name='a' "
     "type='int8'/></case><case><caseDiscriminator value='1'/><member name='b' type='int8'/></case></union></types>",
     "case label 1 used twice"},
    {"TwoDefaults",
     "<types>\n\n<union name='U'><discriminator type='int32'/><case><caseDiscriminator value='default'/><member "
     "name='a' type='int8'/></case><case><caseDiscriminator value='default'/><member name='b' "
     "type='int8'/></case></union></types>",
     "more than one default case"},
    {"DuplicateEnumeratorValue",
     "<types>\n\n<enum name='E'><enumerator name='A' value='1'/><enumerator name='B' value='1'/></enum></types>",
     "enumerator value 1 used twice"},
    {"EnumeratorOutOfRange", "<types><enum name='E'>\n\n<enumerator name='A' value='2147483648'/></enum></types>",
     "enumerator value 2147483648 is out of range"},
    {"EmptyEnum", "<types>\n\n<enum name='E'/></types>", "enumeration without enumerators"},
    {"ConstOutOfRange", "<types>\n\n<const name='C' type='uint8' value='256'/></types>",
     "value 256 does not fit type octet"},
    {"RedefinedDifferently",
     "<types><struct name='S'><member name='a' type='int8'/></struct>\n\n<struct name='S'><member name='a' "
     "type='int16'/></struct></types>",
     "type S is already defined differently"},
    {"ScopedName", "<types>\n\n<struct name='A::S'/></types>", "name 'A::S' must not contain '::'"},
    {"IncludeInsideModule", "<types><module name='M'>\n\n<include file='x.xml'/></module></types>",
     "<include>: unexpected element in <module>"},
    {"MissingInclude", "<types>\n\n<include file='no-such-file.xml'/></types>", "included file"},
};

// A fixture with no state of its own; GoogleTest hands each row of kMalformed to the test below
// through GetParam().
class MalformedTypes : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedTypes, RefusedWithSourceLineAndElement) {
    mw::TypeRegistry registry;
    // Only XmlTypeError is caught: any other exception escapes the try and GoogleTest counts it as
    // a failure of the row.
    try {
        // The test data folder is given as the base for includes, so the MissingInclude row looks
        // for its file there and fails to find it.
        mw::LoadTypesFromString(GetParam().xml, registry, VT_TEST_DATA_DIR);
        // Reached only when loading succeeded; FAIL() ends the test at this point, before the
        // catch.
        FAIL() << "loaded without error";
    } catch (const mw::XmlTypeError& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("<string>:3: "));
        EXPECT_THAT(e.what(), testing::HasSubstr(GetParam().message));
    }
}

// The fourth argument names each instance by its row's name instead of its index, so a failing row
// shows as, for example, Table/MalformedTypes.RefusedWithSourceLineAndElement/ZeroDimension.
INSTANTIATE_TEST_SUITE_P(Table, MalformedTypes, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<MalformedCase>& param) { return param.param.name; });

TEST(MalformedTypeFiles, ErrorsNameTheFile) {
    mw::TypeRegistry registry;
    const std::string file = std::string(VT_TEST_DATA_DIR) + "/errors/unsupported_bitmask.xml";
    try {
        mw::LoadTypesFromFile(file, registry);
        FAIL() << "loaded without error";
    } catch (const mw::XmlTypeError& e) {
        EXPECT_THAT(e.what(), testing::StartsWith(file + ":5: <bitmask>: "));
    }
    // A file that cannot be opened is refused with the same XmlTypeError, not with another
    // exception type.
    EXPECT_THROW(mw::LoadTypesFromFile(std::string(VT_TEST_DATA_DIR) + "/errors/missing.xml", registry),
                 mw::XmlTypeError);
}

TEST(MalformedTypeFiles, ForeignRootIsRefused) {
    mw::TypeRegistry registry;
    EXPECT_THAT([&] { mw::LoadTypesFromString("<profiles/>", registry); },
                testing::ThrowsMessage<mw::XmlTypeError>(
                    testing::HasSubstr("<string>:1: <profiles>: the root element must be <types> or <dds>")));
}

TEST(MalformedTypeFiles, ModulesNestedTooDeeplyAreRefused)
{
    // Wraps one struct in depth modules named m0, m1 and so on, then closes them all after it.
    auto nested = [](int depth) {
        std::string xml = "<types>";
        for (int i = 0; i < depth; ++i) xml += "<module name='m" + std::to_string(i) + "'>";
        xml += "<struct name='S'><member name='a' type='int8'/></struct>";
        for (int i = 0; i < depth; ++i) xml += "</module>";
        return xml + "</types>";
    };
    mw::TypeRegistry registry;
    // 100 levels is still accepted and registers the one struct, so the bound in the message below
    // is inclusive.
    mw::LoadTypesFromString(nested(100), registry);
    EXPECT_EQ(registry.Names().size(), 1u);
    // Far past the limit, the same registry refuses the document with an XmlTypeError naming the
    // 100-level bound.
    EXPECT_THAT([&] { mw::LoadTypesFromString(nested(50000), registry); },
                testing::ThrowsMessage<mw::XmlTypeError>(testing::HasSubstr("modules nested deeper than 100 levels")));
}

// Structures nested in one another: S0 holds an int32 (in a sequence when asked), each S<i> an S<i-1>.
std::string NestedStructs(int count, bool sequenceAtTheBottom = false) {
    // With sequenceAtTheBottom, S0's member is an unbounded int32 sequence, which adds a level of
    // its own: NestedStructs(31, true) is 31 structures plus the sequence, 32 levels.
    std::string xml = "<types>\n<struct name='S0'><member name='m' type='int32'";
    xml += sequenceAtTheBottom ? " sequenceMaxLength='-1'/></struct>\n" : "/></struct>\n";
    // Each S<i> is written after S<i-1>, so every reference names a type that is already defined;
    // the UnknownReference row shows that a later one is refused.
    for (int i = 1; i < count; ++i)
        xml += "<struct name='S" + std::to_string(i) + "'><member name='m' type='nonBasic' nonBasicTypeName='S" +
               std::to_string(i - 1) + "'/></struct>\n";
    return xml + "</types>";
}

// A struct whose member's type is a chain of typedefs over int32.
std::string TypedefChain(int count) {
    // T0 aliases int32 and each T<i> names T<i-1>, so TypedefChain(64) puts S over 64 typedefs: 65
    // levels counting S, one past the 64 allowed.
    std::string xml = "<types>\n<typedef name='T0' type='int32'/>\n";
    for (int i = 1; i < count; ++i)
        xml += "<typedef name='T" + std::to_string(i) + "' type='nonBasic' nonBasicTypeName='T" + std::to_string(i - 1) +
               "'/>\n";
    return xml + "<struct name='S'><member name='m' type='nonBasic' nonBasicTypeName='T" + std::to_string(count - 1) +
           "'/></struct>\n</types>";
}

// The deepest type the codec and the dissection can walk loads and round-trips; one level more is refused
// at load, naming the type (a sample of a much deeper type used to exhaust the stack).
TEST(MalformedTypeFiles, TypesNestedBeyondTheLimitsAreRefused) {
    struct Case {
        std::string deepest;
        const char* deepestName;
        std::string refused;
        const char* message;
    };
    // Each deepest case sits exactly at its limit: NestedStructs(32) is 32 structure levels,
    // NestedStructs(31, true) is 31 structures plus the sequence, and TypedefChain(63) is S over
    // 63 typedefs; each refused case adds one level, and its message names the outermost type.
    const Case cases[] = {
        {NestedStructs(32), "S31", NestedStructs(33),
         "<struct>: type S32 nests structures, unions, arrays and sequences 33 levels deep; at most 32 are supported"},
        {NestedStructs(31, true), "S30", NestedStructs(32, true),
         "<struct>: type S31 nests structures, unions, arrays and sequences 33 levels deep; at most 32 are supported"},
        {TypedefChain(63), "S", TypedefChain(64),
         "<struct>: type S is nested 65 levels deep through members, elements, base types and typedefs; at most 64 "
         "are supported"},
    };
    for (const auto& c : cases) {
        mw::TypeRegistry registry;
        mw::LoadTypesFromString(c.deepest, registry);
        const auto type = registry.Find(c.deepestName);
        ASSERT_NE(type, nullptr);
        // A default-constructed sample of the deepest type is encoded as XCDR2 and decoded back;
        // any throw on the way fails the case.
        const mw::DynamicData sample(type);
        EXPECT_NO_THROW(mw::FromCdrBuffer(type, mw::ToCdrBuffer(sample, mw::Encoding{mw::CdrVersion::XCDR2, true})));

        // A fresh registry, so the refused document is judged alone and not against the S0… types
        // that the deepest one registered.
        mw::TypeRegistry other;
        EXPECT_THAT([&] { mw::LoadTypesFromString(c.refused, other); },
                    testing::ThrowsMessage<mw::XmlTypeError>(testing::HasSubstr(c.message)));
    }
    mw::TypeRegistry registry;
    // Far past the limit, a 50000-level chain must still end as an XmlTypeError and not in any
    // other failure.
    EXPECT_THROW(mw::LoadTypesFromString(NestedStructs(50000), registry), mw::XmlTypeError);
}

TEST(MalformedTypeFiles, EveryTruncationOfAValidFileIsRefusedCleanly) {
    std::ifstream in(std::string(VT_FIXTURES_DIR) + "/traffic/types/cyclone-rich.xml");
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    // If the fixture cannot be opened, the text is empty; this assertion stops the test before
    // text.size() - 1 wraps to the largest size_t, which would leave the loop with no real bound.
    ASSERT_GT(text.size(), 1000u);
    // Lengths run from 0, the empty document, up to size() - 2, so every prefix that drops at
    // least the last two bytes is tried, each in a fresh registry.
    for (std::size_t length = 0; length < text.size() - 1; ++length) {
        mw::TypeRegistry registry;
        try {
            // substr on a string_view copies nothing; each prefix is a view into text.
            mw::LoadTypesFromString(std::string_view(text).substr(0, length), registry);
            // ADD_FAILURE records the failure but lets the loop go on, so every prefix that loads
            // is reported, not only the first one.
            ADD_FAILURE() << "prefix of " << length << " bytes loaded";
        } catch (const mw::XmlTypeError&) {
            // the only acceptable outcome
        }
    }
}

}  // namespace
