/*
 * Loads the shared participant definition file through a QosProvider and checks the parsed
 * definitions. These cover QoS libraries and profiles, a domain with registered types and topics,
 * a participant with publishers, subscribers and a content filter, and the effective QoS of
 * endpoints. SetUp runs before every test, setting the policy first and only then taking
 * Definitions, a read-only snapshot held through a shared pointer. Lookups by qualified name
 * return null when nothing matches, and resolving an unknown profile throws XmlConfigError.
 */
#include <gtest/gtest.h>

#include "middleware/provider/QosProvider.h"

namespace {

class ParticipantFile : public testing::Test {
protected:
    void SetUp() override {
        mw::ProfilePolicy policy;
        // VT_TEST_DATA_DIR comes from the build, and the same path appears in the locations
        // recorded for elements.
        policy.urlProfiles = {std::string(VT_TEST_DATA_DIR) + "/participant/system.xml"};
        provider_.SetPolicy(policy);
        // Taken after SetPolicy, so the snapshot reflects the loaded file.
        definitions_ = provider_.Definitions();
    }
    mw::QosProvider provider_;
    std::shared_ptr<const mw::DdsDefinitions> definitions_;
};

TEST_F(ParticipantFile, LibrariesAsWritten) {
    ASSERT_EQ(definitions_->qosLibraries.size(), 2u);
    EXPECT_EQ(definitions_->qosLibraries[0].name, "BaseLib");
    EXPECT_EQ(definitions_->qosLibraries[1].profiles.size(), 2u);
    const auto& reliable = definitions_->qosLibraries[0].profiles[0];
    // The profile's base name is kept as written, qualified with its library.
    EXPECT_EQ(reliable.baseName, "BuiltinQosLib::Generic.StrictReliable");
    EXPECT_TRUE(reliable.isDefaultQos);
    ASSERT_EQ(reliable.qos.size(), 3u);
    EXPECT_EQ(reliable.qos[1].kind, mw::QosKind::DATAREADER);
    EXPECT_EQ(reliable.qos[1].policies.size(), 2u);
    const auto& ordersReader = definitions_->qosLibraries[1].profiles[0].qos[0];
    EXPECT_EQ(ordersReader.topicFilter, "Order*");
    // Each QoS element records its file and line, which the error messages use.
    EXPECT_EQ(ordersReader.location, std::string(VT_TEST_DATA_DIR) + "/participant/system.xml:33");
    EXPECT_EQ(definitions_->qosLibraries[1].profiles[0].qos[2].baseNames, (std::vector<std::string>{"Extra"}));
}

TEST_F(ParticipantFile, DomainWithTypesAndTopics) {
    const auto* domain = definitions_->FindDomain("ShopDomains::Store");
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->domainId, 42);
    ASSERT_EQ(domain->registerTypes.size(), 2u);
    EXPECT_EQ(domain->FindRegisterType("OrderType")->typeRef, "Shop::Order");
    EXPECT_EQ(domain->FindRegisterType("Shop::Price")->kind, "userGenerated");
    ASSERT_EQ(domain->topics.size(), 2u);
    const auto* orders = domain->FindTopic("Orders");
    EXPECT_EQ(orders->registerTypeRef, "OrderType");
    ASSERT_EQ(orders->qos.size(), 1u);
    EXPECT_EQ(orders->qos[0].baseNames, (std::vector<std::string>{"AppLib::Orders"}));
    // Domains are found only by their exact library::name; a bare name or an extra prefix does not
    // match.
    EXPECT_EQ(definitions_->FindDomain("ShopDomains::Nope"), nullptr);
    EXPECT_EQ(definitions_->FindDomain("Store"), nullptr);
    EXPECT_EQ(definitions_->FindDomain("A::ShopDomains::Store"), nullptr);
}

TEST_F(ParticipantFile, ParticipantWithPublishersSubscribersAndAContentFilter) {
    const auto* participant = definitions_->FindParticipant("ShopParticipants::Monitor");
    ASSERT_NE(participant, nullptr);
    EXPECT_EQ(participant->domainRef, "ShopDomains::Store");
    ASSERT_EQ(participant->qos.size(), 1u);
    EXPECT_EQ(participant->qos[0].kind, mw::QosKind::PARTICIPANT);

    ASSERT_EQ(participant->publishers.size(), 2u);
    const auto& pub = participant->publishers[0];
    EXPECT_EQ(pub.name, "Pub");
    EXPECT_EQ(pub.qos[0].policies[0].name, "partition");
    ASSERT_EQ(pub.writers.size(), 1u);
    EXPECT_EQ(pub.writers[0].name, "OrderWriter");
    EXPECT_EQ(pub.writers[0].topicRef, "Orders");
    // Two publishers may each hold a writer with the same name.
    EXPECT_EQ(participant->publishers[1].writers[0].name, "OrderWriter");

    ASSERT_EQ(participant->subscribers.size(), 1u);
    const auto& readers = participant->subscribers[0].readers;
    ASSERT_EQ(readers.size(), 2u);
    ASSERT_TRUE(readers[0].contentFilter.has_value());
    EXPECT_EQ(readers[0].contentFilter->name, "BigOrders");
    EXPECT_EQ(readers[0].contentFilter->kind, "builtin.sql");
    EXPECT_EQ(readers[0].contentFilter->expression, "qty > %0 AND item = %1");
    // Parameters are kept exactly as written, quotes included.
    EXPECT_EQ(readers[0].contentFilter->parameters, (std::vector<std::string>{"10", "'apple'"}));
    EXPECT_FALSE(readers[1].contentFilter.has_value());
    // A reader without a QoS element has an empty list rather than an inherited one.
    EXPECT_TRUE(readers[1].qos.empty());
}

TEST_F(ParticipantFile, EndpointQosResolvesThroughProfiles) {
    const auto* participant = definitions_->FindParticipant("ShopParticipants::Monitor");
    const auto& readerQos = participant->subscribers[0].readers[0].qos.at(0);
    // Effective resolves an entity's QoS element through its base profiles, and the topic name
    // picks topic-filtered elements.
    const auto reader = provider_.Qos()->Effective(readerQos, "Orders");
    EXPECT_EQ(reader.Child("reliability")->ChildText("kind"), "RELIABLE_RELIABILITY_QOS");
    EXPECT_EQ(reader.Child("history")->ChildText("depth"), "7");
    EXPECT_EQ(reader.Child("history")->ChildText("kind"), "KEEP_LAST_HISTORY_QOS");
    const auto writer = provider_.Qos()->Effective(participant->publishers[0].writers[0].qos.at(0), "Orders");
    // The writer's lifespan comes through its base profile, nested down to the seconds field.
    EXPECT_EQ(writer.Child("lifespan")->Child("duration")->ChildText("sec"), "5");

    mw::EntityQos unknown;
    unknown.kind = mw::QosKind::DATAREADER;
    unknown.baseNames = {"Orders"};  // entity base names are taken as written: no library is assumed
    // Orders is not a full profile name, so resolving it throws.
    EXPECT_THROW(provider_.Qos()->Effective(unknown), mw::XmlConfigError);
}

}  // namespace
