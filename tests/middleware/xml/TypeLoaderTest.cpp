/*
 * Tests that XML type descriptions, from fixture files or inline strings, load into an
 * mw::TypeRegistry with the kinds, bounds, keys, labels and scopes the XML gives. Each test loads
 * its XML through LoadTypesFromFile or LoadTypesFromString into a fresh registry, or into one
 * shared registry when several files go in. It then looks types up by scoped name and inspects
 * their members. Require and MemberOf throw instead of returning null, so a missing type or member
 * fails the test at that point and never reaches a dereference. The last tests check constant
 * expressions, scoped-name lookup, DDS root documents and how the registry treats a type defined
 * twice.
 */
#include <gtest/gtest.h>

#include "middleware/xml/TypeLoader.h"

namespace {

using mw::DynamicTypePtr;
using mw::TypeKind;

// VT_FIXTURES_DIR must be defined at build time; fixtures are read from its traffic/types
// subfolder.
std::string FixtureTypes(const char* file) { return std::string(VT_FIXTURES_DIR) + "/traffic/types/" + file; }

// Throws rather than asserting so that it can return a value; gtest reports the exception as a
// failure of the calling test.
DynamicTypePtr Require(const mw::TypeRegistry& registry, std::string_view name) {
    auto type = registry.Find(name);
    if (!type) throw std::runtime_error("missing type " + std::string(name));
    return type;
}

const mw::MemberDescriptor& MemberOf(const DynamicTypePtr& type, std::string_view name) {
    const auto* member = type->FindMember(name);
    if (!member) throw std::runtime_error("missing member " + std::string(name));
    return *member;
}

// Builds a fresh registry per call and returns it by value, for tests that need only one inline
// document.
mw::TypeRegistry LoadString(std::string_view xml) {
    mw::TypeRegistry registry;
    mw::LoadTypesFromString(xml, registry);
    return registry;
}

TEST(FixtureTypes, RichPrimitivesKindsAndKeys) {
    mw::TypeRegistry registry;
    mw::LoadTypesFromFile(FixtureTypes("cyclone-rich.xml"), registry);
    const auto primitives = Require(registry, "Rich::Primitives");
    EXPECT_EQ(primitives->Name(), "Rich::Primitives");
    const std::vector<std::pair<std::string, TypeKind>> expected{
        {"id", TypeKind::INT32},          {"flag", TypeKind::BOOLEAN},        {"raw", TypeKind::BYTE},
        {"small_signed", TypeKind::BYTE}, {"small_unsigned", TypeKind::BYTE}, {"s16", TypeKind::INT16},
        {"u16", TypeKind::UINT16},        {"s32", TypeKind::INT32},           {"u32", TypeKind::UINT32},
        {"s64", TypeKind::INT64},         {"u64", TypeKind::UINT64},          {"f32", TypeKind::FLOAT32},
        {"f64", TypeKind::FLOAT64},       {"letter", TypeKind::CHAR8},        {"text", TypeKind::STRING},
        {"short_text", TypeKind::STRING}};
    const auto& members = primitives->Members();
    ASSERT_EQ(members.size(), expected.size());
    // Members come back in declaration order, so each one is checked against the same position in
    // the expected list.
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(members[i].name);
        EXPECT_EQ(members[i].name, expected[i].first);
        EXPECT_EQ(members[i].type->Kind(), expected[i].second);
        // Member ids are expected to run 0, 1, 2… in declaration order, with no gaps.
        EXPECT_EQ(members[i].id, i);
        // Only the first member, id, is a key; every other member must report isKey false.
        EXPECT_EQ(members[i].isKey, i == 0);
    }
    // An unbounded string and one with an explicit bound take different paths: IsUnbounded for
    // text, Bound() == 8 for short_text.
    EXPECT_TRUE(MemberOf(primitives, "text").type->IsUnbounded());
    EXPECT_EQ(MemberOf(primitives, "short_text").type->Bound(), 8u);
    EXPECT_EQ(primitives->GetExtensibility(), mw::Extensibility::FINAL);
}

TEST(FixtureTypes, RichCompositeCollectionsAliasesAndEnum) {
    mw::TypeRegistry registry;
    mw::LoadTypesFromFile(FixtureTypes("cyclone-rich.xml"), registry);
    const auto mode = Require(registry, "Rich::Mode");
    ASSERT_EQ(mode->Kind(), TypeKind::ENUMERATION);
    ASSERT_EQ(mode->Enumerators().size(), 3u);
    // Enumerator values come from the XML (5 and 10), not from their positions in the enum.
    EXPECT_EQ(mode->FindEnumerator("ACTIVE")->value, 5);
    EXPECT_EQ(mode->FindEnumerator("FAULT")->value, 10);

    const auto composite = Require(registry, "Rich::Composite");
    // The member's type must be the same registry object as Rich::Mode, not an equal copy.
    EXPECT_EQ(MemberOf(composite, "mode").type, mode);
    const auto age = MemberOf(composite, "age").type;
    ASSERT_EQ(age->Kind(), TypeKind::ALIAS);
    EXPECT_EQ(age->Name(), "Rich::Millis");
    // The alias keeps its own name and kind; Resolved() goes through it to the int32 underneath.
    EXPECT_EQ(age->Resolved()->Kind(), TypeKind::INT32);
    EXPECT_EQ(MemberOf(composite, "tag").type->Resolved()->Bound(), 16u);

    const auto grid = MemberOf(composite, "grid").type;
    ASSERT_EQ(grid->Kind(), TypeKind::ARRAY);
    // A two-dimensional array keeps both extents in order, {2, 3}, over a single int32 element
    // type.
    EXPECT_EQ(grid->Dimensions(), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(grid->ElementType()->Kind(), TypeKind::INT32);

    const auto samples = MemberOf(composite, "samples").type;
    ASSERT_EQ(samples->Kind(), TypeKind::SEQUENCE);
    EXPECT_TRUE(samples->IsUnbounded());
    EXPECT_EQ(samples->ElementType()->Kind(), TypeKind::INT16);

    const auto route = MemberOf(composite, "route").type;
    ASSERT_EQ(route->Kind(), TypeKind::SEQUENCE);
    EXPECT_EQ(route->Bound(), 4u);
    EXPECT_EQ(route->ElementType(), Require(registry, "Rich::Waypoint"));
}

TEST(FixtureTypes, RichUnionsLabelsAndDefaultCase) {
    mw::TypeRegistry registry;
    mw::LoadTypesFromFile(FixtureTypes("cyclone-rich.xml"), registry);
    const auto command = Require(registry, "Rich::Command");
    ASSERT_EQ(command->Kind(), TypeKind::UNION);
    // The discriminator is the Rich::Mode enum, so the labels below are that enum's values.
    EXPECT_EQ(command->DiscriminatorType(), Require(registry, "Rich::Mode"));
    EXPECT_EQ(MemberOf(command, "idle_ticks").labels, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(MemberOf(command, "target").labels, (std::vector<std::int64_t>{5}));
    EXPECT_TRUE(MemberOf(command, "code").isDefaultLabel);
    // Discriminator 10 matches no explicit label, so SelectMember falls back to the default-label
    // member, code.
    EXPECT_EQ(command->SelectMember(10)->name, "code");

    const auto reading = Require(registry, "Rich::Reading");
    EXPECT_EQ(reading->DiscriminatorType()->Kind(), TypeKind::INT32);
    // One case can carry several labels; counts is selected by both 2 and 3.
    EXPECT_EQ(MemberOf(reading, "counts").labels, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(MemberOf(reading, "where").type, Require(registry, "Rich::Point"));
    // Rich::Reading has no default case, so DefaultMember returns null.
    EXPECT_EQ(reading->DefaultMember(), nullptr);
}

TEST(FixtureTypes, RichKeysOptionalsAndExtensibility) {
    mw::TypeRegistry registry;
    mw::LoadTypesFromFile(FixtureTypes("cyclone-rich.xml"), registry);
    const auto nested = Require(registry, "Rich::NestedKey");
    EXPECT_TRUE(MemberOf(nested, "sensor").isKey);
    EXPECT_TRUE(MemberOf(nested, "offset").isOptional);
    EXPECT_TRUE(MemberOf(nested, "note").isOptional);
    EXPECT_FALSE(MemberOf(nested, "value").isOptional);
    EXPECT_EQ(Require(registry, "Rich::AppendableRecord")->GetExtensibility(), mw::Extensibility::APPENDABLE);
    const auto mutableRecord = Require(registry, "Rich::MutableRecord");
    EXPECT_EQ(mutableRecord->GetExtensibility(), mw::Extensibility::MUTABLE);
    // The mutable record's seven members carry ids 0 to 6 in order.
    for (std::uint32_t id = 0; id < 7; ++id) EXPECT_EQ(mutableRecord->Members()[id].id, id);
    // Rich::AppendableRecord is registered yet Rich::Mode comes first, so Names() is not
    // alphabetical here.
    EXPECT_EQ(registry.Names().front(), "Rich::Mode");
    EXPECT_EQ(registry.Names().back(), "Rich::MutableRecord");
}

// All four fixture files go into one registry, so none of them may redefine a name differently;
// that would throw XmlTypeError, as the Registry test shows.
TEST(FixtureTypes, EveryFixtureFileLoadsIntoOneRegistry) {
    mw::TypeRegistry registry;
    for (const char* file : {"cyclone-rich.xml", "fastdds-basic.xml", "ddsperf-keyedseq.xml", "ipv4-fragments.xml"})
        mw::LoadTypesFromFile(FixtureTypes(file), registry);
    const auto wide = Require(registry, "Basic::WideText");
    EXPECT_EQ(MemberOf(wide, "initial").type->Kind(), TypeKind::CHAR16);
    EXPECT_EQ(MemberOf(wide, "text").type->Kind(), TypeKind::WSTRING);
    EXPECT_TRUE(MemberOf(wide, "text").type->IsUnbounded());
    EXPECT_EQ(MemberOf(wide, "code").type->Bound(), 8u);
    const auto keyed = Require(registry, "KeyedSeq");
    EXPECT_TRUE(MemberOf(keyed, "keyval").isKey);
    // The byte kind of baggage's element type is reached through the member's sequence type.
    EXPECT_EQ(MemberOf(keyed, "baggage").type->ElementType()->Kind(), TypeKind::BYTE);
    EXPECT_TRUE(Require(registry, "Bulk::Blob")->IsKeyed());
}

// Builds one struct with a member m_<name> for each of the thirty basic type names, then checks
// each member's kind. Several names share a kind; char32, for example, is expected to load as
// INT32.
TEST(BasicTypeNames, AllThirtyNamesMapToTheirKinds) {
    const std::vector<std::pair<std::string, TypeKind>> names{
        {"boolean", TypeKind::BOOLEAN}, {"byte", TypeKind::BYTE},           {"octet", TypeKind::BYTE},
        {"uint8", TypeKind::BYTE},      {"int8", TypeKind::BYTE},           {"int16", TypeKind::INT16},
        {"short", TypeKind::INT16},     {"uint16", TypeKind::UINT16},       {"unsignedShort", TypeKind::UINT16},
        {"int32", TypeKind::INT32},     {"long", TypeKind::INT32},          {"char32", TypeKind::INT32},
        {"uint32", TypeKind::UINT32},   {"unsignedLong", TypeKind::UINT32}, {"int64", TypeKind::INT64},
        {"longLong", TypeKind::INT64},  {"uint64", TypeKind::UINT64},       {"unsignedLongLong", TypeKind::UINT64},
        {"float32", TypeKind::FLOAT32}, {"float", TypeKind::FLOAT32},       {"float64", TypeKind::FLOAT64},
        {"double", TypeKind::FLOAT64},  {"float128", TypeKind::FLOAT128},   {"longDouble", TypeKind::FLOAT128},
        {"char8", TypeKind::CHAR8},     {"char", TypeKind::CHAR8},          {"char16", TypeKind::CHAR16},
        {"wchar", TypeKind::CHAR16},    {"string", TypeKind::STRING},       {"wstring", TypeKind::WSTRING}};
    std::string xml = "<types><struct name='All'>";
    for (const auto& [name, kind] : names) xml += "<member name='m_" + name + "' type='" + name + "'/>";
    xml += "</struct></types>";
    const auto registry = LoadString(xml);
    const auto all = Require(registry, "All");
    for (const auto& [name, kind] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(MemberOf(all, "m_" + name).type->Kind(), kind);
    }
}

// Constants may refer to other constants and be written in hex. LEN = 0x20 is stored as "32", and
// ROWS = TOP stores "4". A constant can stand in for a bound, an array extent, a union label or an
// enumerator value.
TEST(Constants, UsableAsBoundsDimensionsLabelsAndEnumeratorValues) {
    const auto registry = LoadString(R"(
<types>
  <const name="TOP" type="int32" value="4"/>
  <module name="M">
    <const name="LEN" type="uint32" value="0x20"/>
    <const name="ROWS" type="int16" value="TOP"/>
    <enum name="Color">
      <enumerator name="RED" value="LEN"/>
      <enumerator name="GREEN"/>
      <enumerator name="BLUE" defaultLiteral="true"/>
    </enum>
    <union name="U">
      <discriminator type="int32"/>
      <case><caseDiscriminator value="LEN"/><member name="a" type="int8"/></case>
      <case><caseDiscriminator value="-1"/><caseDiscriminator value="0x10"/><member name="b" type="int8"/></case>
    </union>
    <struct name="S">
      <member name="text" type="string" stringMaxLength="LEN"/>
      <member name="grid" type="int8" arrayDimensions="ROWS, ::TOP,2"/>
      <member name="list" type="wstring" stringMaxLength="M::LEN" sequenceMaxLength="TOP"/>
    </struct>
  </module>
</types>)");
    EXPECT_EQ(registry.FindConstant("M::ROWS")->value, "4");
    EXPECT_EQ(registry.FindConstant("M::LEN")->value, "32");
    const auto color = Require(registry, "M::Color");
    // RED takes LEN's value, 32, and GREEN has no value of its own, so it follows RED as 33.
    EXPECT_EQ(color->FindEnumerator("GREEN")->value, 33);
    // defaultLiteral marks BLUE as the default, even though it is not the first enumerator.
    EXPECT_EQ(color->DefaultEnumerator().name, "BLUE");
    const auto u = Require(registry, "M::U");
    EXPECT_EQ(MemberOf(u, "a").labels, (std::vector<std::int64_t>{32}));
    // Labels keep the order they are written in: -1, then 0x10 as 16.
    EXPECT_EQ(MemberOf(u, "b").labels, (std::vector<std::int64_t>{-1, 16}));
    const auto s = Require(registry, "M::S");
    EXPECT_EQ(MemberOf(s, "text").type->Bound(), 32u);
    // The extents "ROWS, ::TOP,2" resolve to {4, 4, 2}; the space after a comma is allowed, and
    // ::TOP names the global constant.
    EXPECT_EQ(MemberOf(s, "grid").type->Dimensions(), (std::vector<std::uint32_t>{4, 4, 2}));
    const auto list = MemberOf(s, "list").type;
    EXPECT_EQ(list->Bound(), 4u);
    // The sequence's bound comes from sequenceMaxLength (TOP = 4), while stringMaxLength bounds
    // its wstring elements at M::LEN = 32.
    EXPECT_EQ(list->ElementType()->Kind(), TypeKind::WSTRING);
    EXPECT_EQ(list->ElementType()->Bound(), 32u);
}

// The form a label takes depends on the discriminator kind. Enum labels may be fully scoped
// (A::E::Y → 7) or bare (X → 3). char8 labels may be bare or quoted ('a', 'b' as their character
// codes). The boolean label true becomes 1. A "default" label makes a default case, and an
// explicit id attribute (40) replaces the automatic one.
TEST(Unions, DiscriminatorKindsTakeTheirLabelForms) {
    const auto registry = LoadString(R"(
<types>
  <module name="A">
    <enum name="E"><enumerator name="X" value="3"/><enumerator name="Y" value="7"/></enum>
    <union name="ByEnum">
      <discriminator type="nonBasic" nonBasicTypeName="E"/>
      <case><caseDiscriminator value="A::E::Y"/><member name="y" type="int32"/></case>
      <case><caseDiscriminator value="X"/><member name="x" type="int32"/></case>
    </union>
    <union name="ByChar">
      <discriminator type="char8"/>
      <case><caseDiscriminator value="a"/><caseDiscriminator value="'b'"/><member name="ab" type="int32"/></case>
      <case><caseDiscriminator value="default"/><member name="other" type="int32"/></case>
    </union>
    <union name="ByBool">
      <discriminator type="boolean"/>
      <case><caseDiscriminator value="true"/><member name="yes" type="int32" id="40"/></case>
    </union>
  </module>
</types>)");
    const auto byEnum = Require(registry, "A::ByEnum");
    EXPECT_EQ(MemberOf(byEnum, "y").labels, (std::vector<std::int64_t>{7}));
    EXPECT_EQ(MemberOf(byEnum, "x").labels, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(MemberOf(Require(registry, "A::ByChar"), "ab").labels, (std::vector<std::int64_t>{'a', 'b'}));
    const auto& yes = MemberOf(Require(registry, "A::ByBool"), "yes");
    EXPECT_EQ(yes.labels, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(yes.id, 40u);
}

// Relative names are looked up from the innermost enclosing module outward, and a leading ::
// starts at the global scope. Inside A::B, T is A::B::T, A::T is A::T, ::T is the global T, and
// B::T, tried from A::B and then from A, is A::B::T again.
TEST(ScopedNames, RelativeFromTheInnermostModuleOutwardAndAbsolute) {
    const auto registry = LoadString(R"(
<types>
  <struct name="T"><member name="top" type="int8"/></struct>
  <module name="A">
    <struct name="T"><member name="inA" type="int8"/></struct>
    <module name="B">
      <struct name="T"><member name="inB" type="int8"/></struct>
      <struct name="Uses">
        <member name="inner" type="nonBasic" nonBasicTypeName="T"/>
        <member name="outer" type="nonBasic" nonBasicTypeName="A::T"/>
        <member name="absolute" type="nonBasic" nonBasicTypeName="::T"/>
        <member name="partial" type="nonBasic" nonBasicTypeName="B::T"/>
      </struct>
    </module>
    <struct name="Derived" baseType="B::Uses" extensibility="appendable">
      <member name="own" type="nonBasic" nonBasicTypeName="T"/>
    </struct>
  </module>
  <module name="A"><typedef name="Again" type="nonBasic" nonBasicTypeName="T"/></module>
</types>)");
    const auto uses = Require(registry, "A::B::Uses");
    EXPECT_EQ(MemberOf(uses, "inner").type, Require(registry, "A::B::T"));
    EXPECT_EQ(MemberOf(uses, "outer").type, Require(registry, "A::T"));
    EXPECT_EQ(MemberOf(uses, "absolute").type, Require(registry, "T"));
    EXPECT_EQ(MemberOf(uses, "partial").type, Require(registry, "A::B::T"));
    // Derived is declared in A, so its base name B::Uses and its member type T are resolved from
    // A.
    const auto derived = Require(registry, "A::Derived");
    EXPECT_EQ(derived->BaseType(), uses);
    // AllMembers holds Uses' four members followed by Derived's own, five in all; own therefore
    // takes id 4, after the base's ids 0–3.
    EXPECT_EQ(derived->AllMembers().size(), 5u);
    EXPECT_EQ(MemberOf(derived, "own").type, Require(registry, "A::T"));
    EXPECT_EQ(MemberOf(derived, "own").id, 4u);
    // A second module element named A reopens the same scope, so T inside it again resolves to
    // A::T.
    EXPECT_EQ(Require(registry, "A::Again")->AliasedType(), Require(registry, "A::T"));
}

// Inside a dds root only the types elements are read; qos_library and domain_library are skipped.
// Second refers to First, which was defined in an earlier types element of the same document.
TEST(DdsDocuments, TypesElementsOfADdsRootLoadAndTheRestIsLeftAlone) {
    const auto registry = LoadString(R"(
<dds>
  <qos_library name="Q"><qos_profile name="P"/></qos_library>
  <types><struct name="First"><member name="a" type="int32"/></struct></types>
  <domain_library name="D"/>
  <types><struct name="Second"><member name="f" type="nonBasic" nonBasicTypeName="First"/></struct></types>
</dds>)");
    EXPECT_EQ(registry.Names(), (std::vector<std::string>{"First", "Second"}));
}

// Loading an identical definition again keeps the registry's first type object. A different
// definition under the same name throws XmlTypeError and leaves the existing entry untouched.
TEST(Registry, SameDefinitionTwiceIsKeptOnceAndADifferentOneIsRefused) {
    mw::TypeRegistry registry;
    const char* first =
        "<types><module name='M'><struct name='S'><member name='a' type='int32'/></struct></module></types>";
    mw::LoadTypesFromString(first, registry);
    const auto kept = registry.Find("M::S");
    mw::LoadTypesFromString(first, registry);
    // Pointer equality shows the second load reused the stored type instead of replacing it.
    EXPECT_EQ(registry.Find("M::S"), kept);
    EXPECT_EQ(registry.Names().size(), 1u);
    EXPECT_THROW(
        mw::LoadTypesFromString(
            "<types><module name='M'><struct name='S'><member name='a' type='int64'/></struct></module></types>",
            registry),
        mw::XmlTypeError);
    EXPECT_EQ(registry.Find("M::S"), kept);
}

}  // namespace
