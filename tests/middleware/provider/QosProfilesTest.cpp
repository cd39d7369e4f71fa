/*
 * Covers QoS profile loading and resolution: built-in profile names, the default profile,
 * inheritance that overlays policies field by field, topic-filtered elements, bare base names,
 * malformed documents refused with their location, limits on nesting and inheritance depth, and
 * XmlTree::Overlay on its own. Profiles come either from the shared participant file or from
 * inline text loaded through a temporary provider. The QosProfiles object is returned through a
 * shared pointer, so it stays usable after that provider is gone. Effective builds a merged
 * XmlTree for one entity kind, and the helpers below walk that tree by child names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "middleware/provider/BuiltinQosProfiles.h"
#include "middleware/provider/QosProvider.h"

namespace {

using mw::QosKind;

std::shared_ptr<const mw::QosProfiles> LoadSystem() {
    mw::QosProvider provider;
    mw::ProfilePolicy policy;
    policy.urlProfiles = {std::string(VT_TEST_DATA_DIR) + "/participant/system.xml"};
    provider.SetPolicy(policy);
    return provider.Qos();
}

std::shared_ptr<const mw::QosProfiles> LoadText(const std::string& xml) {
    mw::QosProvider provider;
    mw::ProfilePolicy policy;
    policy.stringProfiles = {xml};
    provider.SetPolicy(policy);
    return provider.Qos();
}

// The text of a policy value at a path of child names.
std::string ValueAt(const mw::XmlTree& tree, std::initializer_list<std::string_view> path) {
    // Walks one child name at a time, returning the marker "<absent>" at the first missing step,
    // so a failed expectation shows the gap instead of dereferencing null.
    const mw::XmlTree* node = &tree;
    for (auto name : path) {
        node = node->Child(name);
        if (!node) return "<absent>";
    }
    return node->text;
}

// The texts of every child under the path, or an empty list when the path is missing; used to
// compare list policies.
std::vector<std::string> Elements(const mw::XmlTree& tree, std::initializer_list<std::string_view> path) {
    const mw::XmlTree* node = &tree;
    for (auto name : path) {
        node = node->Child(name);
        if (!node) return {};
    }
    std::vector<std::string> result;
    for (const auto& child : node->children) result.push_back(child.text);
    return result;
}

TEST(QosProfiles, BuiltinNamesAreKnownAndEmpty) {
    const auto& builtins = mw::BuiltinQosProfileNames();
    // 42 built-in names, with the first and last fixed and each prefixed by BuiltinQosLib.
    ASSERT_EQ(builtins.size(), 42u);
    EXPECT_EQ(builtins.front(), "BuiltinQosLib::Baseline");
    EXPECT_EQ(builtins.back(), "BuiltinQosLib::Pattern.Streaming");
    for (const auto& name : builtins) EXPECT_TRUE(name.starts_with("BuiltinQosLib::")) << name;
    const auto profiles = LoadSystem();
    // Every built-in name is findable in a provider that loaded a user file.
    for (const auto& name : builtins) EXPECT_NE(profiles->Find(name), nullptr) << name;
    // Built-in profiles carry no policies, so their effective QoS has no children.
    EXPECT_TRUE(profiles->Effective("BuiltinQosLib::Generic.BestEffort", QosKind::DATAREADER).children.empty());
    // The file's three profiles follow the 42 built-ins, at index 42 onward, beginning with
    // BaseLib::Reliable.
    EXPECT_EQ(profiles->Names().size(), 42u + 3u);
    EXPECT_EQ(profiles->Names()[42], "BaseLib::Reliable");
}

TEST(QosProfiles, DefaultProfileIsTheOneMarked) {
    const auto profiles = LoadSystem();
    ASSERT_NE(profiles->DefaultProfile(), nullptr);
    EXPECT_EQ(profiles->DefaultProfile()->FullName(), "BaseLib::Reliable");
}

TEST(QosProfiles, InheritanceMergesPoliciesFieldByField) {
    const auto profiles = LoadSystem();
    // Orders inherits Reliable; its Order* reader element overrides the depth only.
    const auto reader = profiles->Effective("AppLib::Orders", QosKind::DATAREADER, "Orders");
    // The merged tree takes the element name of the requested entity kind.
    EXPECT_EQ(reader.name, "datareader_qos");
    EXPECT_EQ(ValueAt(reader, {"reliability", "kind"}), "RELIABLE_RELIABILITY_QOS");
    EXPECT_EQ(ValueAt(reader, {"reliability", "max_blocking_time", "sec"}), "1");
    EXPECT_EQ(ValueAt(reader, {"history", "kind"}), "KEEP_LAST_HISTORY_QOS");
    EXPECT_EQ(ValueAt(reader, {"history", "depth"}), "50");
    // A policy element we do not know is kept as it was written.
    const auto* vendor = reader.Child("vendor_tuning");
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->Attribute("mode"), "fast");
    EXPECT_EQ(vendor->ChildText("batch"), "4");
}

TEST(QosProfiles, TopicFilterSelectsTheFirstMatchingElement) {
    const auto profiles = LoadSystem();
    // Orders and OrderBook both match the Order* filter and get its depth of 50; Prices and the
    // empty topic do not match and get the other element's values.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        // topic, reliability kind, history depth
        {"Orders", "RELIABLE_RELIABILITY_QOS", "50"},
        {"OrderBook", "RELIABLE_RELIABILITY_QOS", "50"},
        {"Prices", "BEST_EFFORT_RELIABILITY_QOS", "10"},
        {"", "BEST_EFFORT_RELIABILITY_QOS", "10"},
    };
    for (const auto& [topic, reliability, depth] : cases) {
        SCOPED_TRACE(topic);
        const auto reader = profiles->Effective("AppLib::Orders", QosKind::DATAREADER, topic);
        EXPECT_EQ(ValueAt(reader, {"reliability", "kind"}), reliability);
        EXPECT_EQ(ValueAt(reader, {"history", "depth"}), depth);
        // vendor_tuning exists only in the Order* element, so it is present exactly in the cases
        // with depth 50.
        EXPECT_EQ(reader.Child("vendor_tuning") != nullptr, depth == "50");
    }
}

TEST(QosProfiles, EntityBaseNamesApplyBeforeTheElementsOwnPolicies) {
    const auto profiles = LoadSystem();
    const auto writer = profiles->Effective("AppLib::Orders", QosKind::DATAWRITER, "Orders");
    EXPECT_EQ(ValueAt(writer, {"durability", "kind"}), "TRANSIENT_LOCAL_DURABILITY_QOS");
    EXPECT_EQ(ValueAt(writer, {"lifespan", "duration", "sec"}), "5");
    // A list replaces the inherited list as a whole.
    EXPECT_EQ(Elements(writer, {"partition", "name"}), (std::vector<std::string>{"east", "west"}));
    // Kinds a profile does not define come from its base, or stay empty.
    EXPECT_EQ(ValueAt(profiles->Effective("AppLib::Orders", QosKind::PARTICIPANT), {"participant_name", "name"}),
              "shop");
    // Neither Orders nor its bases define subscriber QoS here, so that kind resolves to an empty
    // tree.
    EXPECT_TRUE(profiles->Effective("AppLib::Orders", QosKind::SUBSCRIBER).children.empty());
    // An unknown profile throws rather than resolving to empty.
    EXPECT_THROW(profiles->Effective("AppLib::Missing", QosKind::DATAWRITER), mw::XmlConfigError);
}

TEST(QosProfiles, BareBaseNameResolvesWithinItsLibraryAndLaterDefinitionsCount) {
    // Child appears before Parent and names it without a library, and Parent's policy still
    // reaches Child's merged topic QoS.
    const auto profiles = LoadText(R"(<dds>
  <qos_library name="L">
    <qos_profile name="Child" base_name="Parent"><topic_qos><deadline><period><sec>2</sec></period></deadline></topic_qos></qos_profile>
    <qos_profile name="Parent" base_name="BuiltinQosLib::Baseline"><topic_qos><ownership><kind>EXCLUSIVE_OWNERSHIP_QOS</kind></ownership></topic_qos></qos_profile>
  </qos_library>
</dds>)");
    const auto topic = profiles->Effective("L::Child", QosKind::TOPIC, "Any");
    EXPECT_EQ(ValueAt(topic, {"ownership", "kind"}), "EXCLUSIVE_OWNERSHIP_QOS");
    EXPECT_EQ(ValueAt(topic, {"deadline", "period", "sec"}), "2");
}

struct BadQos {
    const char* name;
    const char* xml;
    const char* message;
};

// Messages take the form "<string profile N>:line: <element>:", where N counts the string profiles
// from 1 and the line counts from the text's first line. The newlines placed in each document
// therefore set the expected line.
const BadQos kBadQos[] = {
    {"UnknownBase", "<dds>\n<qos_library name='L'>\n<qos_profile name='P' base_name='Nope'/></qos_library></dds>",
     "<string profile 1>:3: <qos_profile>: base_name 'Nope' of profile L::P is not a known QoS profile"},
    {"UnknownEntityBase",
     "<dds>\n<qos_library name='L'>\n<qos_profile name='P'><datareader_qos "
     "base_name='L::Q'/></qos_profile></qos_library></dds>",
     "base_name 'L::Q' of profile L::P is not a known QoS profile"},
    {"Cycle",
     "<dds><qos_library name='L'>\n<qos_profile name='A' base_name='B'/>\n<qos_profile name='B'><topic_qos "
     "base_name='A'/></qos_profile></qos_library></dds>",
     "inherits from itself"},
    {"SelfBase", "<dds><qos_library name='L'>\n\n<qos_profile name='A' base_name='L::A'/></qos_library></dds>",
     "<string profile 1>:3: <qos_profile>: profile L::A inherits from itself"},
    {"DefinedTwice",
     "<dds><qos_library name='L'><qos_profile name='A'/></qos_library>\n<qos_library name='L'>\n<qos_profile "
     "name='A'/></qos_library></dds>",
     "<string profile 1>:3: <qos_profile>: profile L::A is defined twice"},
    {"BuiltinRedefined",
     "<dds><qos_library name='BuiltinQosLib'>\n\n<qos_profile name='Baseline'/></qos_library></dds>",
     "profile BuiltinQosLib::Baseline is defined twice"},
    {"ProfileWithoutName", "<dds><qos_library name='L'>\n\n<qos_profile/></qos_library></dds>",
     "<string profile 1>:3: <qos_profile>: missing attribute 'name'"},
    {"BadDefaultFlag",
     "<dds><qos_library name='L'>\n\n<qos_profile name='P' is_default_qos='maybe'/></qos_library></dds>",
     "attribute 'is_default_qos' must be true or false"},
    {"BadDomainId", "<dds><domain_library name='D'>\n\n<domain name='X' domain_id='-3'/></domain_library></dds>",
     "<string profile 1>:3: <domain>: domain_id must be a non-negative integer"},
};

class BadQosDocuments : public testing::TestWithParam<BadQos> {};

TEST_P(BadQosDocuments, AreRefusedWithTheirLocation) {
    // GetParam can be called inside a lambda without captures because it is a static member of the
    // parameter interface.
    EXPECT_THAT([] { LoadText(GetParam().xml); },
                testing::ThrowsMessage<mw::XmlConfigError>(testing::HasSubstr(GetParam().message)));
}

INSTANTIATE_TEST_SUITE_P(Table, BadQosDocuments, testing::ValuesIn(kBadQos),
                         [](const testing::TestParamInfo<BadQos>& param) { return param.param.name; });

TEST(QosLimits, DeepNestingAndLongInheritanceChainsAreRefused) {
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<a>";
    for (int i = 0; i < 100000; ++i) nested += "</a>";
    EXPECT_THAT(
        [&] {
            LoadText("<dds><qos_library name='L'><qos_profile name='P'>\n<topic_qos>" + nested +
                     "</topic_qos></qos_profile></qos_library></dds>");
        },
        testing::ThrowsMessage<mw::XmlConfigError>(
            testing::HasSubstr("<string profile 1>:2: <a>: elements nested deeper than 64 levels")));

    std::string chain = "<dds><qos_library name='L'><qos_profile name='P0'/>";
    // P150 down to P0 is 150 links, beyond the limit of 100.
    for (int i = 1; i <= 150; ++i)
        chain += "<qos_profile name='P" + std::to_string(i) + "' base_name='P" + std::to_string(i - 1) + "'/>";
    EXPECT_THAT(
        [&] { LoadText(chain + "</qos_library></dds>"); },
        testing::ThrowsMessage<mw::XmlConfigError>(testing::HasSubstr("inherits through more than 100 levels")));
    std::string reversed = "<dds><qos_library name='L'>";
    // Each profile names the next one, defined after it, so the 5000-link chain runs forward to
    // the final P5000 and is refused the same way.
    for (int i = 0; i < 5000; ++i)
        reversed += "<qos_profile name='P" + std::to_string(i) + "' base_name='P" + std::to_string(i + 1) + "'/>";
    EXPECT_THAT(
        [&] { LoadText(reversed + "<qos_profile name='P5000'/></qos_library></dds>"); },
        testing::ThrowsMessage<mw::XmlConfigError>(testing::HasSubstr("inherits through more than 100 levels")));
    // A chain within the limit resolves.
    std::string shortChain =
        "<dds><qos_library name='L'><qos_profile name='P0'><topic_qos><x>1</x></topic_qos></qos_profile>";
    // 50 links are within the limit, so P0's x value reaches P50.
    for (int i = 1; i <= 50; ++i)
        shortChain += "<qos_profile name='P" + std::to_string(i) + "' base_name='P" + std::to_string(i - 1) + "'/>";
    EXPECT_EQ(LoadText(shortChain + "</qos_library></dds>")->Effective("L::P50", QosKind::TOPIC).ChildText("x"), "1");
}

TEST(XmlTreeOverlay, LeavesListsAndNewElements) {
    mw::XmlTree base;
    base.name = "reliability";
    // XmlTree aggregates are name, attributes, text and children, in that order.
    base.children = {{"kind", {}, "RELIABLE", {}},
                     {"max_blocking_time", {}, "", {{"sec", {}, "1", {}}, {"nanosec", {}, "0", {}}}}};
    mw::XmlTree over;
    over.name = "reliability";
    over.attributes = {{"mode", "x"}};
    over.children = {{"max_blocking_time", {}, "", {{"sec", {}, "9", {}}}}, {"acknowledgment_kind", {}, "APP", {}}};
    // Overlay adds over's attributes, merges a same-named child recursively (sec changes, nanosec
    // stays) and appends children that base lacks.
    base.Overlay(over);
    EXPECT_EQ(base.Attribute("mode"), "x");
    EXPECT_EQ(base.ChildText("kind"), "RELIABLE");
    EXPECT_EQ(base.Child("max_blocking_time")->ChildText("sec"), "9");
    EXPECT_EQ(base.Child("max_blocking_time")->ChildText("nanosec"), "0");
    EXPECT_EQ(base.ChildText("acknowledgment_kind"), "APP");
    // An empty element names the policy and changes nothing.
    base.Overlay(mw::XmlTree{"reliability", {}, "", {}});
    EXPECT_EQ(base.children.size(), 3u);
}

}  // namespace
