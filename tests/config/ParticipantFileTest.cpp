// Participant files: the chosen participant, its domain's types and topics, its endpoints, and the QoS
// profile names they rely on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DdsConfigTestSupport.h"
#include "config/XMLParser.h"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::Pair;

namespace {

// Participant fixtures sit in their own folder under kConfigData from DdsConfigTestSupport.h.
const fs::path kParticipantData = kConfigData / "participant";

// As the loader does it: the file's QoS profiles are known before its participant is read, and the
// one type the fixtures register is a structure of the loaded type files.
DomainInfo ParseWithConfiguration(const std::string& fixture, const std::string& participantName) {
    // App::T is registered with empty metadata so type references to it resolve; fixtures that
    // name other types hit the not-loaded error.
    const fs::path file = kParticipantData / (fixture + ".xml");
    const auto config = MakeConfig({});
    config->TypeFilesMetadataMap["App::T"] = {};
    pugi::xml_document document;
    // A file that fails to load skips the profile step and is still handed to
    // ParseDDSParticipantConfigFile, which raises the malformed row's error.
    if (document.load_file(file.c_str())) {
        XMLParser::MapQosProfiles(document.document_element(), config.get());
    }
    return XMLParser::ParseDDSParticipantConfigFile(file, config.get(), participantName);
}

struct RefusalCase {
    const char* fixture;
    const char* participantName;
    const char* message;
};

class ParticipantFileRefusal : public testing::TestWithParam<RefusalCase> {};

// ADD_FAILURE marks the row failed when nothing is thrown; only runtime_error is caught, so
// another exception type also fails the test.
TEST_P(ParticipantFileRefusal, RaisesItsOwnText) {
    const RefusalCase& c = GetParam();
    try {
        ParseWithConfiguration(c.fixture, c.participantName);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// Most rows pass an empty name, so the first participant is used. The first four show the name
// needs exactly one "::" separator, and that the library is looked up before the participant.
// Domain, type and topic errors carry the MapDDSDomainConfiguration prefix, while endpoint and QoS
// errors do not. builtin_profile_redefined shows builtin profile names count as already defined,
// and base_defined_later shows a base must appear before the profile using it. The malformed row
// expects an empty message.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParticipantFileRefusal,
    testing::Values(
        RefusalCase{"valid", "NoSeparator",
                    "domainParticipantName is not in the correct format. Should be "
                    "domain_participant_library::domain_participant"},
        RefusalCase{"valid", "Lib::P::Extra",
                    "domainParticipantName is not in the correct format. Should be "
                    "domain_participant_library::domain_participant"},
        RefusalCase{"valid", "Nope::P", "Cannot find participantLibraryNode in provided dds files : Nope"},
        RefusalCase{"valid", "Lib::Nope", "Cannot find participant in provided dds files : Lib::Nope"},
        RefusalCase{"no_domain_ref", "Lib::P",
                    "No domain_ref attribute defined for the participant in provided dds files : Lib::P"},
        RefusalCase{"bad_domain_ref", "", "domain is not in the correct format. Should be domain_library::domain"},
        RefusalCase{"unknown_domain_library", "",
                    "MapDDSDomainConfiguration Error Cannot find domainLibraryNode in provided dds files : Missing"},
        RefusalCase{"unknown_domain", "",
                    "MapDDSDomainConfiguration Error Cannot find domainNode in provided dds files : D::Missing"},
        RefusalCase{"null_type_name", "",
                    "MapDDSDomainConfiguration Error Found a null typeName in loaded DDS participant xml"},
        RefusalCase{"no_type_ref", "", "MapDDSDomainConfiguration Error Can't find a type definition for typeName T"},
        RefusalCase{"type_not_loaded", "",
                    "MapDDSDomainConfiguration Error Can't find a type in loaded type files: App::Missing"},
        RefusalCase{"duplicate_register_type", "",
                    "MapDDSDomainConfiguration Error Duplicate typeName-typeDef pair was found to:T"},
        RefusalCase{"null_topic_name", "",
                    "MapDDSDomainConfiguration Error Found a null topicName in loaded DDS participant xml"},
        RefusalCase{"topic_without_type_ref", "",
                    "MapDDSDomainConfiguration Error Found a with typeRefName with Null name. Make sure DDS "
                    "configuration files are defined correctly"},
        RefusalCase{"topic_unknown_type", "",
                    "MapDDSDomainConfiguration Error Can't find a matching TypeName to TypeRefName - X. Need to add "
                    "to xml a tag <register_type name=X type_ref=X/>"},
        RefusalCase{"duplicate_topic", "", "MapDDSDomainConfiguration Error Duplicate topics were found for: Topic"},
        RefusalCase{"participant_qos_unknown", "", "Cannot find participant base_name qos profile - 'Q::Nope'"},
        RefusalCase{"null_subscriber", "",
                    "Found a null subscriber name. Make sure DDS configuration files are defined correctly"},
        RefusalCase{"duplicate_subscriber", "", "Duplicate subscriber definitions were found for - 'S'"},
        RefusalCase{"subscriber_qos_unknown", "", "Cannot find subscriber base_name qos profile - 'Q::Nope'"},
        RefusalCase{"null_reader_name", "",
                    "Found a DataReader with null name. Make sure DDS configuration files are defined correctly"},
        RefusalCase{"reader_without_topic", "",
                    "Found a DataReader R with null topic.Make sure DDS configuration files are defined correctly"},
        RefusalCase{"reader_unknown_topic", "",
                    "Can't find a matching TopicName - Nope to DataReader - R .Make sure DDS configuration files are "
                    "defined correctly"},
        RefusalCase{"reader_qos_unknown", "", "Cannot find base qos profile - 'Q::Nope' for reader - 'R'"},
        RefusalCase{"duplicate_reader", "", "Duplicate endpoint definitions were found for DR - R"},
        RefusalCase{"null_publisher", "",
                    "Found a null publisher name. Make sure DDS configuration files are defined correctly"},
        RefusalCase{"duplicate_publisher", "", "Duplicate publisher definitions were found for - 'W'"},
        RefusalCase{"publisher_qos_unknown", "", "Cannot find publisher base_name qos profile - 'Q::Nope'"},
        RefusalCase{"null_writer_name", "",
                    "Found a Datawriter with null name. Make sure DDS configuration files are defined correctly"},
        RefusalCase{"writer_without_topic", "",
                    "Found a Datawriter DW with null topic.Make sure DDS configuration files are defined correctly"},
        RefusalCase{"writer_unknown_topic", "",
                    "Can't find a matching TopicName - Nope to DataReader - DW .Make sure DDS configuration files are "
                    "defined correctly"},
        RefusalCase{"writer_qos_unknown", "", "Cannot find base qos profile - 'Q::Nope' for writer - 'DW'"},
        RefusalCase{"duplicate_writer", "", "Duplicate endpoint definitions were found for DW - W::DW"},
        RefusalCase{"base_name_list_unknown", "", "Cannot find base_name qos profile - 'Q::Nope'"},
        RefusalCase{"duplicate_profile", "", "Duplicate qos profiles definitions were found for - Q::Base"},
        RefusalCase{"builtin_profile_redefined", "",
                    "Duplicate qos profiles definitions were found for - BuiltinQosLib::Baseline"},
        RefusalCase{"base_defined_later", "", "Cannot find a base_name = 'Later' for profile - Q::Early"},
        RefusalCase{"malformed", "", ""}),
    [](const testing::TestParamInfo<RefusalCase>& row) {
        // Fixtures repeat, valid appears four times, so the row index is appended to keep
        // parameter names unique.
        return std::string(row.param.fixture) + "_" + std::to_string(row.index);
    });

// With a null configuration, checks that need loaded types or known QoS profiles are skipped, so
// these fixtures parse without error.
TEST(ParticipantFile, WithoutAConfigurationNamesAreNotTested) {
    for (const char* fixture :
         {"type_not_loaded", "participant_qos_unknown", "subscriber_qos_unknown", "reader_qos_unknown",
          "publisher_qos_unknown", "writer_qos_unknown", "base_name_list_unknown"}) {
        SCOPED_TRACE(fixture);
        EXPECT_NO_THROW(
            XMLParser::ParseDDSParticipantConfigFile(kParticipantData / (std::string(fixture) + ".xml"), nullptr, ""));
    }
}

TEST(ParticipantFile, EndpointsAreKeyedAndTypesResolvedWhateverTheDocumentOrder) {
    const DomainInfo domain = ParseWithConfiguration("accepted_variants", "Lib::P");
    // A topic before its register_type; a compiled type maps to its own name.
    EXPECT_THAT(domain.typeNameToTypeDef, ElementsAre(Pair("App::T", "App::T"), Pair("T", "App::T")));
    EXPECT_THAT(domain.topicNameToTypeDef, ElementsAre(Pair("Compiled", "App::T"), Pair("Topic", "App::T")));
    // The same writer name under two publishers is kept twice; both maps list in key order.
    std::vector<std::string> writers;
    // Writers are keyed as publisher::writer, which is why DW under W1 and W2 yields two entries.
    for (const auto& [key, info] : domain.writersInfo) writers.push_back(key + "@" + info.topicName);
    EXPECT_THAT(writers, ElementsAre("W1::DW@Topic", "W2::DW@Compiled"));
    std::vector<std::string> readers;
    // Reader keys are bare reader names while entityFullName holds subscriber::reader.
    for (const auto& [key, info] : domain.readersInfo) readers.push_back(key + "=" + info.entityFullName);
    EXPECT_THAT(readers, ElementsAre("A=S::A", "Z=S::Z"));
    EXPECT_EQ(domain.publisherName, "W2");  // the first in the document
    EXPECT_EQ(domain.subscriberName, "S");
}

// An empty name with no configuration picks the first participant of the first library.
TEST(ParticipantFile, WithoutAParticipantNameTheFirstParticipantIsChosen) {
    const DomainInfo domain = XMLParser::ParseDDSParticipantConfigFile(kParticipantData / "valid.xml", nullptr, "");
    EXPECT_EQ(domain.participantLibraryName, "Lib");
    EXPECT_EQ(domain.participantName, "P");
    EXPECT_EQ(domain.readersInfo.size(), 1u);
}

// A file with no participant library still yields its first domain and its topics, but no
// endpoints and no participant.
TEST(ParticipantFile, WithoutAParticipantLibraryOnlyTheFirstDomainIsRead) {
    const DomainInfo domain =
        XMLParser::ParseDDSParticipantConfigFile(kParticipantData / "no_participant_library.xml", nullptr, "");
    EXPECT_EQ(domain.domainLibraryName, "D");
    EXPECT_EQ(domain.domainName, "Main");
    EXPECT_THAT(domain.topicNameToTypeDef, ElementsAre(Pair("Topic", "App::T")));
    EXPECT_TRUE(domain.readersInfo.empty());
    EXPECT_TRUE(domain.writersInfo.empty());
    EXPECT_TRUE(domain.participantName.empty());
}

// Checks the moved-from DomainInfo field by field: maps, participant name and config file path.
TEST(ParticipantFile, AMovedDomainInfoLeavesItsSourceEmpty) {
    DomainInfo source = ParseWithConfiguration("accepted_variants", "Lib::P");
    const DomainInfo target(std::move(source));
    EXPECT_EQ(target.writersInfo.size(), 2u);
    EXPECT_TRUE(source.writersInfo.empty());  // NOLINT(bugprone-use-after-move): the emptiness is the contract
    EXPECT_TRUE(source.topicNameToTypeDef.empty());
    EXPECT_TRUE(source.participantName.empty());
    EXPECT_TRUE(source.configFilePath.empty());
}

// Matching is exact and case-sensitive. Of the three b elements, only the one named x is returned,
// which skips xy and X. No match, or an absent attribute even when the wanted value is empty,
// gives a null node.
TEST(ParticipantFile, FindChildByAttributeMatchesExactly) {
    pugi::xml_document document;
    document.load_string(R"(<r><a name="x"/><b name="xy"/><b name="x"/><b name="X"/></r>)");
    const auto root = document.document_element();
    EXPECT_EQ(FindChildByAttribute(root, "b", "name", "x"), root.child("b").next_sibling());
    EXPECT_FALSE(FindChildByAttribute(root, "b", "name", "y"));
    EXPECT_FALSE(FindChildByAttribute(root, "a", "id", ""));
}

}  // namespace
