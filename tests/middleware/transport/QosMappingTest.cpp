#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>

#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include "Velorin/TessalinkFacade.h"
#include "middleware/transport/Entities.h"
#include "middleware/transport/qos/EndpointQosOf.h"
#include "middleware/transport/qos/QosMapping.h"
#include "core/support/LogFiles.h"

namespace mw {
namespace {

namespace dds = eprosima::fastdds::dds;

XmlTree Xml(const char* text)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text));
    return XmlTree::From(doc.document_element());
}

TEST(QosMapping, EndpointPoliciesReachFastDds)
{
    dds::DataReaderQos reader = dds::DATAREADER_QOS_DEFAULT;
    ApplyDataReaderQos(Xml(R"(<datareader_qos>
        <reliability><kind>DDS_RELIABLE_RELIABILITY_QOS</kind><max_blocking_time><sec>2</sec><nanosec>5</nanosec></max_blocking_time></reliability>
        <durability><kind>TRANSIENT_LOCAL_DURABILITY_QOS</kind></durability>
        <history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>7</depth></history>
        <resource_limits><max_samples>100</max_samples><max_instances>LENGTH_UNLIMITED</max_instances><max_samples_per_instance>-1</max_samples_per_instance></resource_limits>
        <deadline><period><sec>DURATION_INFINITE_SEC</sec><nanosec>DURATION_INFINITE_NSEC</nanosec></period></deadline>
        <liveliness><kind>MANUAL_BY_TOPIC_LIVELINESS_QOS</kind><lease_duration><sec>3</sec></lease_duration></liveliness>
        <ownership><kind>EXCLUSIVE_OWNERSHIP_QOS</kind></ownership>
        <time_based_filter><minimum_separation><sec>0</sec><nanosec>100000000</nanosec></minimum_separation></time_based_filter>
        <destination_order><kind>BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS</kind></destination_order>
        <user_data><value><element>1</element><element>0xff</element></value></user_data>
      </datareader_qos>)"),
                       reader);
    EXPECT_EQ(reader.reliability().kind, dds::RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(reader.reliability().max_blocking_time, eprosima::fastrtps::Duration_t(2, 5));
    EXPECT_EQ(reader.durability().kind, dds::TRANSIENT_LOCAL_DURABILITY_QOS);
    EXPECT_EQ(reader.history().kind, dds::KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(reader.history().depth, 7);
    EXPECT_EQ(reader.resource_limits().max_samples, 100);
    EXPECT_EQ(reader.resource_limits().max_instances, 0);  // unlimited
    EXPECT_EQ(reader.resource_limits().max_samples_per_instance, 0);
    EXPECT_EQ(reader.deadline().period, eprosima::fastrtps::c_TimeInfinite);
    EXPECT_EQ(reader.liveliness().kind, dds::MANUAL_BY_TOPIC_LIVELINESS_QOS);
    EXPECT_EQ(reader.liveliness().lease_duration, eprosima::fastrtps::Duration_t(3, 0));
    EXPECT_EQ(reader.ownership().kind, dds::EXCLUSIVE_OWNERSHIP_QOS);
    EXPECT_EQ(reader.time_based_filter().minimum_separation, eprosima::fastrtps::Duration_t(0, 100000000));
    EXPECT_EQ(reader.destination_order().kind, dds::BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS);
    EXPECT_EQ(reader.user_data().data_vec(), (std::vector<eprosima::fastrtps::rtps::octet>{1, 0xff}));

    dds::DataWriterQos writer = dds::DATAWRITER_QOS_DEFAULT;
    ApplyDataWriterQos(Xml(R"(<datawriter_qos>
        <reliability><kind>BEST_EFFORT_RELIABILITY_QOS</kind></reliability>
        <ownership_strength><value>9</value></ownership_strength>
        <lifespan><duration><sec>4</sec><nanosec>0</nanosec></duration></lifespan>
        <writer_data_lifecycle><autodispose_unregistered_instances>false</autodispose_unregistered_instances></writer_data_lifecycle>
      </datawriter_qos>)"),
                       writer);
    EXPECT_EQ(writer.reliability().kind, dds::BEST_EFFORT_RELIABILITY_QOS);
    EXPECT_EQ(writer.ownership_strength().value, 9u);
    EXPECT_EQ(writer.lifespan().duration, eprosima::fastrtps::Duration_t(4, 0));

    dds::TopicQos topic = dds::TOPIC_QOS_DEFAULT;
    ApplyTopicQos(Xml("<topic_qos><topic_data><value>abc</value></topic_data></topic_qos>"), topic);
    EXPECT_EQ(topic.topic_data().data_vec(), (std::vector<eprosima::fastrtps::rtps::octet>{'a', 'b', 'c'}));

    dds::SubscriberQos subscriber = dds::SUBSCRIBER_QOS_DEFAULT;
    ApplySubscriberQos(Xml(R"(<subscriber_qos><partition><name><element>A</element><element>B*</element></name></partition>
        <entity_factory><autoenable_created_entities>false</autoenable_created_entities></entity_factory>
        <group_data><value><element>7</element></value></group_data></subscriber_qos>)"),
                       subscriber);
    ASSERT_EQ(subscriber.partition().size(), 2u);
    EXPECT_EQ(subscriber.partition().names()[1], "B*");
    EXPECT_FALSE(subscriber.entity_factory().autoenable_created_entities);
    EXPECT_EQ(subscriber.group_data().data_vec(), (std::vector<eprosima::fastrtps::rtps::octet>{7}));
}

TEST(QosMapping, ParticipantUsesUdpv4AloneWithItsPeersAndAllowedInterfaces)
{
    auto participant = BaseParticipantQos();
    ApplyParticipantQos(Xml(R"(<participant_qos>
        <participant_name><name>Monitor</name></participant_name>
        <discovery><initial_peers><element>udpv4://127.0.0.1</element><element>2@127.0.0.2</element><element>shmem://</element></initial_peers></discovery>
        <transport_builtin><mask>UDPv4|SHMEM</mask></transport_builtin>
        <property><value><element><name>dds.transport.UDPv4.builtin.parent.allow_interfaces</name><value>lo, 10.1.2.3</value></element></value></property>
      </participant_qos>)"),
                         participant);
    EXPECT_EQ(participant.name().to_string(), "Monitor");
    EXPECT_FALSE(participant.transport().use_builtin_transports);
    ASSERT_EQ(participant.transport().user_transports.size(), 1u);
    auto udp = std::dynamic_pointer_cast<eprosima::fastdds::rtps::UDPv4TransportDescriptor>(participant.transport().user_transports[0]);
    ASSERT_TRUE(udp);
    EXPECT_EQ(udp->interfaceWhiteList, (std::vector<std::string>{"127.0.0.1", "10.1.2.3"}));
    EXPECT_EQ(participant.wire_protocol().builtin.initialPeersList.size(), 2u);
}

// A reader's history and resource limits must agree, as DDS requires; unlimited values and KEEP_ALL
// never conflict.
TEST(QosMapping, InconsistentReaderLimitsAreRefused)
{
    struct Case {
        const char* policies;
        const char* message;  // "" when accepted
    };
    for (const auto& c : {
             Case{"<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>10</depth></history>"
                  "<resource_limits><max_samples_per_instance>2</max_samples_per_instance></resource_limits>",
                  "history depth 10 is above resource_limits max_samples_per_instance 2"},
             Case{"<resource_limits><max_samples>5</max_samples><max_samples_per_instance>6</max_samples_per_instance>"
                  "</resource_limits>",
                  "resource_limits max_samples_per_instance 6 is above max_samples 5"},
             Case{"<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>2</depth></history>"
                  "<resource_limits><max_samples>2</max_samples><max_samples_per_instance>2</max_samples_per_instance>"
                  "</resource_limits>",
                  ""},
             Case{"<history><kind>KEEP_ALL_HISTORY_QOS</kind><depth>10</depth></history>"
                  "<resource_limits><max_samples_per_instance>2</max_samples_per_instance></resource_limits>",
                  ""},
             Case{"<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>1000</depth></history>"
                  "<resource_limits><max_samples>LENGTH_UNLIMITED</max_samples>"
                  "<max_samples_per_instance>-1</max_samples_per_instance></resource_limits>",
                  ""},
             Case{"<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>1000</depth></history>", ""},
         }) {
        SCOPED_TRACE(c.policies);
        std::string failure;
        try {
            CheckDataReaderQos(Xml(("<datareader_qos>" + std::string(c.policies) + "</datareader_qos>").c_str()), nullptr);
        } catch (const QosMappingError& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.message);
    }
}

TEST(QosMapping, MalformedValuesAreRefusedWithTheirElement)
{
    struct Bad {
        const char* xml;
        const char* message;
    };
    for (const auto& bad : {
             Bad{"<datareader_qos><reliability><kind>MOSTLY_RELIABLE</kind></reliability></datareader_qos>",
                 "QoS element <reliability>: unknown kind 'MOSTLY_RELIABLE'"},
             Bad{"<datareader_qos><history><depth>many</depth></history></datareader_qos>",
                 "QoS element <history>: 'many' is not a valid number"},
             Bad{"<datareader_qos><deadline><period><sec>99999999999</sec></period></deadline></datareader_qos>",
                 "QoS element <period>: '99999999999' is not a valid number"},
             Bad{"<datareader_qos><user_data><value><element>256</element></value></user_data></datareader_qos>",
                 "QoS element <user_data>: '256' is no octet"},
         }) {
        SCOPED_TRACE(bad.xml);
        dds::DataReaderQos reader = dds::DATAREADER_QOS_DEFAULT;
        try {
            ApplyDataReaderQos(Xml(bad.xml), reader);
            ADD_FAILURE() << "accepted";
        } catch (const QosMappingError& e) {
            EXPECT_STREQ(e.what(), bad.message);
        }
    }
    auto participant = BaseParticipantQos();
    EXPECT_THROW(ApplyParticipantQos(Xml("<participant_qos><discovery><initial_peers><element>not-an-address</element></initial_peers></discovery></participant_qos>"),
                                     participant),
                 QosMappingError);
}

// A policy Fast DDS cannot take is not dropped silently: one warning per policy, however often it comes.
TEST(QosMapping, AnUnmappedPolicyIsLoggedOnceAtWarning)
{
    // The engine log's current file lives in the working directory.
    const auto folder = testlog::MakeTempFolder();
    std::filesystem::current_path(folder);
    Velorin::FactoryConfiguration configuration;
    Velorin::Tessalink::SetFactoryConfiguration(configuration);
    for (int i = 0; i < 3; ++i) {
        dds::DataWriterQos writer = dds::DATAWRITER_QOS_DEFAULT;
        ApplyDataWriterQos(Xml("<datawriter_qos><publish_mode><kind>ASYNCHRONOUS_PUBLISH_MODE_QOS</kind></publish_mode>"
                               "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind><acknowledgment_kind>APPLICATION</acknowledgment_kind></reliability>"
                               "</datawriter_qos>"),
                           writer);
    }
    Velorin::Tessalink::FinalizeFactory();
    const auto text = testlog::AllEngineLogText({folder});
    EXPECT_EQ(testlog::Count(text, "[warning]"), 2u) << text;
    EXPECT_EQ(testlog::Count(text, "QoS mapping: policy <publish_mode> of <datawriter_qos> is not supported by the Fast DDS "
                                   "transport and is ignored"),
              1u)
        << text;
    EXPECT_EQ(testlog::Count(text, "QoS mapping: <reliability><acknowledgment_kind> is not supported"), 1u) << text;
}

}  // namespace
}  // namespace mw
