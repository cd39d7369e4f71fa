/*
 * Checks the provider built from the built-in type definitions text: the exact framing of that
 * text, the order of its eleven type names, and each type's members by name, kind and string
 * bound. The fixture creates one provider per test and looks every type up in its first type
 * library. Members that refer to other built-in types are compared by pointer, which shows that
 * the same type object is reused rather than rebuilt. The last test loads user types with the same
 * names into a separate provider and shows that neither set of types affects the other.
 */
#include <gtest/gtest.h>

#include "middleware/provider/BuiltinTypes.h"

namespace {

using mw::TypeKind;

// One row of the expected member layout, compared in order by ExpectMembers.
struct ExpectedMember {
    const char* name;
    TypeKind kind;
    std::uint32_t stringBound;  // 0: not a string
};

// Fails at once on a count mismatch, then checks each member in declaration order. Every member is
// required to be neither key nor optional, and the bound is compared only for rows that give one.
void ExpectMembers(const mw::DynamicTypePtr& type, const std::vector<ExpectedMember>& expected) {
    const auto& members = type->Members();
    ASSERT_EQ(members.size(), expected.size()) << type->Name();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(members[i].name, expected[i].name);
        EXPECT_EQ(members[i].type->Kind(), expected[i].kind);
        EXPECT_FALSE(members[i].isKey || members[i].isOptional);
        if (expected[i].stringBound != 0) {
            EXPECT_EQ(members[i].type->Bound(), expected[i].stringBound);
        }
    }
}

class BuiltinTypes : public testing::Test {
protected:
    mw::DynamicTypePtr Get(std::string_view name) const {
        // Each lookup goes to the first type library the provider lists.
        return provider_->GetType(provider_->TypeLibraries().front(), name);
    }
    std::shared_ptr<mw::QosProvider> provider_ = mw::MakeBuiltinTypesProvider();
};

TEST_F(BuiltinTypes, TextShape) {
    EXPECT_TRUE(
        mw::kBuiltinTypesXml.starts_with("\n\t\n<dds xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"));
    EXPECT_TRUE(mw::kBuiltinTypesXml.ends_with("</dds>\n\n\t"));
    // Names come back in definition order, with discovery types first and the metadata structures
    // last.
    EXPECT_EQ(provider_->Types()->Names(),
              (std::vector<std::string>{"ParticipantDiscoveryType", "EndpointDiscoveryType", "SampleStateKind",
                                        "ViewStateKind", "InstanceStateKind", "SampleInfoStruct",
                                        "CommonMetadataStruct", "IPHeaderStruct", "UDPHeaderStruct",
                                        "PassiveMetadataStruct", "SampleMetadataStruct"}));
}

TEST_F(BuiltinTypes, DiscoveryTypes) {
    ExpectMembers(Get("ParticipantDiscoveryType"), {{"domain_id", TypeKind::INT32, 0},
                                                    {"entity_name", TypeKind::STRING, 1000},
                                                    {"entity_guid", TypeKind::STRING, 34},
                                                    {"product_version", TypeKind::STRING, 100},
                                                    {"protocol_version", TypeKind::STRING, 100}});
    ExpectMembers(Get("EndpointDiscoveryType"), {{"entity_name", TypeKind::STRING, 1000},
                                                 {"entity_guid", TypeKind::STRING, 34},
                                                 {"topic_name", TypeKind::STRING, 255},
                                                 {"type_name", TypeKind::STRING, 255}});
}

TEST_F(BuiltinTypes, StateEnumerationsKeepTheirNonContiguousValues) {
    const auto instance = Get("InstanceStateKind");
    // The values 1, 2 and 4 are not contiguous, and the parsed enumerators must keep them as
    // written.
    ASSERT_EQ(instance->Enumerators().size(), 3u);
    EXPECT_EQ(instance->FindEnumerator("DDS_ALIVE_INSTANCE_STATE")->value, 1);
    EXPECT_EQ(instance->FindEnumerator("DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE")->value, 2);
    EXPECT_EQ(instance->FindEnumerator("DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE")->value, 4);
    EXPECT_EQ(Get("SampleStateKind")->FindEnumerator("DDS_NOT_READ_SAMPLE_STATE")->value, 2);
    EXPECT_EQ(Get("ViewStateKind")->FindEnumerator("DDS_NEW_VIEW_STATE")->value, 1);
}

TEST_F(BuiltinTypes, SampleInfoHasItsTwentyFourMembersInOrder) {
    const auto info = Get("SampleInfoStruct");
    ExpectMembers(info, {{"sample_state", TypeKind::ENUMERATION, 0},
                         {"view_state", TypeKind::ENUMERATION, 0},
                         {"instance_state", TypeKind::ENUMERATION, 0},
                         {"source_timestamp_microsec", TypeKind::UINT64, 0},
                         {"source_timestamp_iso", TypeKind::UINT64, 0},
                         {"reception_timestamp_microsec", TypeKind::UINT64, 0},
                         {"reception_timestamp_iso", TypeKind::UINT64, 0},
                         {"publication_sequence_number", TypeKind::UINT64, 0},
                         {"reception_sequence_number", TypeKind::UINT64, 0},
                         {"instance_handle", TypeKind::STRING, 34},
                         {"publication_handle", TypeKind::STRING, 34},
                         {"disposed_generation_count", TypeKind::INT32, 0},
                         {"no_writers_generation_count", TypeKind::INT32, 0},
                         {"sample_rank", TypeKind::INT32, 0},
                         {"generation_rank", TypeKind::INT32, 0},
                         {"absolute_generation_rank", TypeKind::INT32, 0},
                         {"valid_data", TypeKind::BOOLEAN, 0},
                         {"publication_virtual_guid", TypeKind::STRING, 34},
                         {"publication_virtual_sequence_number", TypeKind::UINT64, 0},
                         {"original_publication_virtual_guid", TypeKind::STRING, 34},
                         {"original_publication_virtual_sequence_number", TypeKind::UINT64, 0},
                         {"source_guid", TypeKind::STRING, 34},
                         {"related_source_guid", TypeKind::STRING, 34},
                         {"related_subscription_guid", TypeKind::STRING, 34}});
    // The instance_state member's type is the same object as the type named InstanceStateKind.
    EXPECT_EQ(info->Members()[2].type, Get("InstanceStateKind"));
}

TEST_F(BuiltinTypes, MetadataStructsKeepTheTextsWidths) {
    // Each string bound comes from the text unchanged: 255 for the topic name, and 40 for the IP
    // addresses below.
    ExpectMembers(Get("CommonMetadataStruct"),
                  {{"topic_name", TypeKind::STRING, 255}, {"domain_id", TypeKind::INT32, 0}});
    ExpectMembers(Get("IPHeaderStruct"), {{"version", TypeKind::BYTE, 0},
                                          {"header_length", TypeKind::UINT32, 0},
                                          {"tos", TypeKind::BYTE, 0},
                                          {"total_len", TypeKind::UINT32, 0},
                                          {"identification", TypeKind::UINT16, 0},
                                          {"dont_fragment_flag", TypeKind::BYTE, 0},
                                          {"more_fragments_flag", TypeKind::BYTE, 0},
                                          {"fragment_offset", TypeKind::UINT16, 0},
                                          {"ttl", TypeKind::UINT16, 0},
                                          {"crc", TypeKind::UINT16, 0},
                                          {"src_ip", TypeKind::STRING, 40},
                                          {"dst_ip", TypeKind::STRING, 40}});
    ExpectMembers(Get("UDPHeaderStruct"), {{"src_port", TypeKind::UINT16, 0},
                                           {"dst_port", TypeKind::UINT16, 0},
                                           {"length", TypeKind::UINT16, 0},
                                           {"crc", TypeKind::UINT16, 0}});
    const auto passive = Get("PassiveMetadataStruct");
    // Nested structure members point to the same type objects that lookup by name returns.
    EXPECT_EQ(passive->FindMember("IPHeader")->type, Get("IPHeaderStruct"));
    EXPECT_EQ(passive->FindMember("UDPHeader")->type, Get("UDPHeaderStruct"));
    const auto all = Get("SampleMetadataStruct");
    EXPECT_EQ(all->FindMember("DDSSampleInfo")->type, Get("SampleInfoStruct"));
    // SampleMetadataStruct reaches the IP and UDP headers through PassiveMetadata, so all of these
    // share one type set.
    EXPECT_EQ(all->FindMember("PassiveMetadata")->type, passive);
}

TEST_F(BuiltinTypes, UserTypesOfTheSameNamesLiveInTheirOwnProvider) {
    mw::QosProvider user;
    mw::ProfilePolicy policy;
    // The user text defines SampleInfoStruct with one member and InstanceStateKind with one
    // enumerator, clashing with built-in names.
    policy.stringProfiles = {
        "<types><struct name='SampleInfoStruct'><member name='x' type='int8'/></struct>"
        "<enum name='InstanceStateKind'><enumerator name='ONLY'/></enum></types>"};
    user.SetPolicy(policy);
    EXPECT_EQ(user.GetType("types", "SampleInfoStruct")->Members().size(), 1u);
    // The built-in provider still sees its 24 members and 3 enumerators after the user provider
    // loaded.
    EXPECT_EQ(Get("SampleInfoStruct")->Members().size(), 24u);
    EXPECT_EQ(Get("InstanceStateKind")->Enumerators().size(), 3u);
    // Each call to MakeBuiltinTypesProvider builds its own type set, not a shared one.
    EXPECT_NE(mw::MakeBuiltinTypesProvider()->Types(), provider_->Types());
}

}  // namespace
