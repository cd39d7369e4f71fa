/*
 * Tests how QoS XML elements become Cyclone DDS QoS settings. The helpers parse XML text into an
 * XmlTree and read policies back through Cyclone's dds_qget_* getters, releasing with dds_free
 * whatever the getter hands out. Each test fills a fresh NewQos or a settings struct through an
 * Apply*Qos call, or builds one with a *QosOf call that also adds the transport's own defaults,
 * then compares every policy read back. Other tests check KeepsEverything, CheckDataReaderQos, the
 * QosMappingError messages for bad values, and that each unsupported policy is logged once as a
 * warning in the engine log.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstring>
#include <filesystem>

#include "Velorin/TessalinkFacade.h"
#include "core/support/LogFiles.h"
#include "middleware/transport/qos/EndpointQosOf.h"
#include "middleware/transport/qos/QosMapping.h"

namespace mw {
namespace {

// Parses the text and wraps its root element. A parse failure is recorded as a test failure but
// does not stop the test, so the caller still gets a tree built from whatever was loaded.
XmlTree Xml(const std::string& text)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text.c_str()));
    return XmlTree::From(doc.document_element());
}

// Copies size bytes starting at data into a vector. A size of 0 gives an empty vector.
std::vector<std::uint8_t> Octets(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
}

// Returns an empty vector when the QoS holds no user data. Otherwise the bytes Cyclone returns are
// copied first and then released with dds_free.
std::vector<std::uint8_t> UserData(const dds_qos_t* qos)
{
    void* data = nullptr;
    std::size_t size = 0;
    if (!dds_qget_userdata(qos, &data, &size)) return {};
    auto bytes = Octets(data, size);
    dds_free(data);
    return bytes;
}

// Each partition name and then the array holding them are released separately after being copied
// into strings. The names keep the order Cyclone returns them in.
std::vector<std::string> Partitions(const dds_qos_t* qos)
{
    std::uint32_t count = 0;
    char** names = nullptr;
    std::vector<std::string> result;
    if (!dds_qget_partition(qos, &count, &names)) return result;
    for (std::uint32_t i = 0; i < count; ++i) {
        result.emplace_back(names[i]);
        dds_free(names[i]);
    }
    dds_free(names);
    return result;
}

// Gives an empty vector when no data representation is set. Otherwise the ids are copied in order
// and Cyclone's array is freed.
std::vector<dds_data_representation_id_t> Representations(const dds_qos_t* qos)
{
    std::uint32_t count = 0;
    dds_data_representation_id_t* values = nullptr;
    if (!dds_qget_data_representation(qos, &count, &values)) return {};
    std::vector<dds_data_representation_id_t> result(values, values + count);
    dds_free(values);
    return result;
}

TEST(QosMapping, EndpointPoliciesReachCyclone)
{
    const QosPtr reader = NewQos();
    // Uses both LENGTH_UNLIMITED and -1 for resource limits, and the DURATION_INFINITE_* names for
    // the deadline. The checks below show that each spelling maps to Cyclone's unlimited or
    // infinite value.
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
                       reader.get());
    dds_reliability_kind_t reliability{};
    dds_duration_t blocking = 0;
    ASSERT_TRUE(dds_qget_reliability(reader.get(), &reliability, &blocking));
    EXPECT_EQ(reliability, DDS_RELIABILITY_RELIABLE);
    // Seconds and nanoseconds add up into one nanosecond count: 2 s plus 5 ns is 2000000005.
    EXPECT_EQ(blocking, DDS_SECS(2) + 5);
    dds_durability_kind_t durability{};
    ASSERT_TRUE(dds_qget_durability(reader.get(), &durability));
    EXPECT_EQ(durability, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_history_kind_t history{};
    std::int32_t depth = 0;
    ASSERT_TRUE(dds_qget_history(reader.get(), &history, &depth));
    EXPECT_EQ(history, DDS_HISTORY_KEEP_LAST);
    EXPECT_EQ(depth, 7);
    std::int32_t samples = 0, instances = 0, perInstance = 0;
    ASSERT_TRUE(dds_qget_resource_limits(reader.get(), &samples, &instances, &perInstance));
    EXPECT_EQ(samples, 100);
    EXPECT_EQ(instances, DDS_LENGTH_UNLIMITED);
    EXPECT_EQ(perInstance, DDS_LENGTH_UNLIMITED);
    dds_duration_t period = 0;
    ASSERT_TRUE(dds_qget_deadline(reader.get(), &period));
    // The symbolic infinite seconds and nanoseconds together give DDS_INFINITY, not a very large
    // finite duration.
    EXPECT_EQ(period, DDS_INFINITY);
    dds_liveliness_kind_t liveliness{};
    dds_duration_t lease = 0;
    ASSERT_TRUE(dds_qget_liveliness(reader.get(), &liveliness, &lease));
    EXPECT_EQ(liveliness, DDS_LIVELINESS_MANUAL_BY_TOPIC);
    EXPECT_EQ(lease, DDS_SECS(3));
    dds_ownership_kind_t ownership{};
    ASSERT_TRUE(dds_qget_ownership(reader.get(), &ownership));
    EXPECT_EQ(ownership, DDS_OWNERSHIP_EXCLUSIVE);
    dds_duration_t separation = 0;
    ASSERT_TRUE(dds_qget_time_based_filter(reader.get(), &separation));
    // 100000000 ns in the XML equals 100 ms.
    EXPECT_EQ(separation, DDS_MSECS(100));
    dds_destination_order_kind_t order{};
    ASSERT_TRUE(dds_qget_destination_order(reader.get(), &order));
    EXPECT_EQ(order, DDS_DESTINATIONORDER_BY_SOURCE_TIMESTAMP);
    // Octets can be written in decimal or in hex: "1" and "0xff" become the bytes 1 and 255.
    EXPECT_EQ(UserData(reader.get()), (std::vector<std::uint8_t>{1, 0xff}));

    const QosPtr writer = NewQos();
    ApplyDataWriterQos(Xml(R"(<datawriter_qos>
        <reliability><kind>BEST_EFFORT_RELIABILITY_QOS</kind></reliability>
        <ownership_strength><value>9</value></ownership_strength>
        <lifespan><duration><sec>4</sec><nanosec>0</nanosec></duration></lifespan>
        <latency_budget><duration><sec>0</sec><nanosec>2000</nanosec></duration></latency_budget>
        <writer_data_lifecycle><autodispose_unregistered_instances>false</autodispose_unregistered_instances></writer_data_lifecycle>
      </datawriter_qos>)"),
                       writer.get());
    // Reuses the reader's variables. The max blocking time is not compared because the writer XML
    // gives none.
    ASSERT_TRUE(dds_qget_reliability(writer.get(), &reliability, &blocking));
    EXPECT_EQ(reliability, DDS_RELIABILITY_BEST_EFFORT);
    std::int32_t strength = 0;
    ASSERT_TRUE(dds_qget_ownership_strength(writer.get(), &strength));
    EXPECT_EQ(strength, 9);
    dds_duration_t lifespan = 0;
    ASSERT_TRUE(dds_qget_lifespan(writer.get(), &lifespan));
    EXPECT_EQ(lifespan, DDS_SECS(4));
    dds_duration_t budget = 0;
    ASSERT_TRUE(dds_qget_latency_budget(writer.get(), &budget));
    // The latency budget has no seconds part, so the 2000 ns come through unchanged.
    EXPECT_EQ(budget, 2000);
    bool autodispose = true;
    ASSERT_TRUE(dds_qget_writer_data_lifecycle(writer.get(), &autodispose));
    EXPECT_FALSE(autodispose);

    const QosPtr topic = NewQos();
    // A value given as plain text, with no element children, becomes the bytes of its characters:
    // "abc" gives 'a', 'b', 'c'.
    ApplyTopicQos(Xml("<topic_qos><topic_data><value>abc</value></topic_data></topic_qos>"), topic.get());
    void* topicData = nullptr;
    std::size_t topicDataSize = 0;
    ASSERT_TRUE(dds_qget_topicdata(topic.get(), &topicData, &topicDataSize));
    EXPECT_EQ(Octets(topicData, topicDataSize), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    dds_free(topicData);

    // For a subscriber, partition and group data go into settings.qos. Autoenable is kept as a
    // separate field of the settings rather than in the QoS.
    GroupSettings subscriber;
    ApplySubscriberQos(Xml(R"(<subscriber_qos><partition><name><element>A</element><element>B*</element></name></partition>
        <entity_factory><autoenable_created_entities>false</autoenable_created_entities></entity_factory>
        <group_data><value><element>7</element></value></group_data></subscriber_qos>)"),
                       subscriber);
    // Partition names are stored as written, in order, with the wildcard '*' kept.
    EXPECT_EQ(Partitions(subscriber.qos.get()), (std::vector<std::string>{"A", "B*"}));
    EXPECT_FALSE(subscriber.autoenable);
    void* groupData = nullptr;
    std::size_t groupDataSize = 0;
    ASSERT_TRUE(dds_qget_groupdata(subscriber.qos.get(), &groupData, &groupDataSize));
    EXPECT_EQ(Octets(groupData, groupDataSize), (std::vector<std::uint8_t>{7}));
    dds_free(groupData);
}

// Only UDPv4 peers are taken (another kind is left out); an interface name stands for its IPv4 addresses.
TEST(QosMapping, ParticipantTakesItsNameUdpv4PeersAndAllowedInterfaces)
{
    // Fills a ParticipantSettings with its name, autoenable flag, user data, initial peers and
    // allowed interfaces in one call.
    ParticipantSettings participant;
    ApplyParticipantQos(Xml(R"(<participant_qos>
        <participant_name><name>Monitor</name></participant_name>
        <entity_factory><autoenable_created_entities>false</autoenable_created_entities></entity_factory>
        <user_data><value>me</value></user_data>
        <discovery><initial_peers><element>udpv4://127.0.0.1</element><element>2@127.0.0.2</element><element>shmem://</element><element>BUILTIN.UDPv4://10.0.0.9</element></initial_peers></discovery>
        <transport_builtin><mask>UDPv4</mask></transport_builtin>
        <property><value><element><name>dds.transport.UDPv4.builtin.parent.allow_interfaces</name><value>lo, 10.1.2.3</value></element></value></property>
      </participant_qos>)"),
                         participant);
    EXPECT_EQ(participant.name, "Monitor");
    EXPECT_FALSE(participant.autoenable);
    EXPECT_EQ(UserData(participant.qos.get()), (std::vector<std::uint8_t>{'m', 'e'}));
    EXPECT_EQ(participant.initialPeers, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "10.0.0.9"}));
    EXPECT_EQ(participant.interfaces, (std::vector<std::string>{"127.0.0.1", "10.1.2.3"}));

    // An empty participant_qos leaves every field at its default: autoenable on, and no name,
    // peers or interfaces.
    ParticipantSettings defaults;
    ApplyParticipantQos(Xml("<participant_qos/>"), defaults);
    EXPECT_TRUE(defaults.autoenable);
    EXPECT_TRUE(defaults.name.empty());
    EXPECT_TRUE(defaults.initialPeers.empty());
    EXPECT_TRUE(defaults.interfaces.empty());
}

// What the transport adds to every reader and writer: DDS's defaults where the element is silent, the
// representations each takes, and for a writer that keeps samples for late joiners a durability
// service history as deep as its own (Cyclone's default keeps one sample).
TEST(QosMapping, ReadersAndWritersGetTheTransportsDefaultsRepresentationsAndDurabilityService)
{
    // Starts from an empty element with a nullptr second argument. The results show the
    // transport's reader defaults: best effort, KEEP_LAST with depth 1, and both XCDR1 and XCDR2
    // accepted.
    const auto reader = DataReaderQosOf(Xml("<datareader_qos/>"), nullptr);
    dds_reliability_kind_t reliability{};
    dds_duration_t blocking = 0;
    ASSERT_TRUE(dds_qget_reliability(reader.get(), &reliability, &blocking));
    EXPECT_EQ(reliability, DDS_RELIABILITY_BEST_EFFORT);
    dds_history_kind_t history{};
    std::int32_t depth = 0;
    ASSERT_TRUE(dds_qget_history(reader.get(), &history, &depth));
    EXPECT_EQ(history, DDS_HISTORY_KEEP_LAST);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(Representations(reader.get()),
              (std::vector<dds_data_representation_id_t>{DDS_DATA_REPRESENTATION_XCDR1, DDS_DATA_REPRESENTATION_XCDR2}));

    // A reliability element without a kind keeps the writer's RELIABLE.
    const auto writer = DataWriterQosOf(
        Xml("<datawriter_qos><reliability><max_blocking_time><sec>1</sec></max_blocking_time></reliability></datawriter_qos>"), nullptr);
    // A writer offers XCDR1 only, unlike a reader, and stays volatile when no durability element
    // is given.
    ASSERT_TRUE(dds_qget_reliability(writer.get(), &reliability, &blocking));
    EXPECT_EQ(reliability, DDS_RELIABILITY_RELIABLE);
    EXPECT_EQ(blocking, DDS_SECS(1));
    EXPECT_EQ(Representations(writer.get()), (std::vector<dds_data_representation_id_t>{DDS_DATA_REPRESENTATION_XCDR1}));
    dds_durability_kind_t durability{};
    ASSERT_TRUE(dds_qget_durability(writer.get(), &durability));
    EXPECT_EQ(durability, DDS_DURABILITY_VOLATILE);

    // Each case gives history and limit policies for a TRANSIENT_LOCAL writer, along with the
    // durability service values expected for them.
    struct Case {
        const char* policies;
        dds_history_kind_t history;
        std::int32_t depth, samples, instances, perInstance;
    };
    // The KEEP_LAST case copies depth 5 and the limits 50/10/5 into the durability service. The
    // KEEP_ALL case gives unlimited limits, and its depth is not compared.
    for (const auto& c : {
             Case{"<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>5</depth></history>"
                  "<resource_limits><max_samples>50</max_samples><max_instances>10</max_instances>"
                  "<max_samples_per_instance>5</max_samples_per_instance></resource_limits>",
                  DDS_HISTORY_KEEP_LAST, 5, 50, 10, 5},
             Case{"<history><kind>KEEP_ALL_HISTORY_QOS</kind></history>", DDS_HISTORY_KEEP_ALL, 1, DDS_LENGTH_UNLIMITED,
                  DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED},
         }) {
        SCOPED_TRACE(c.policies);
        const auto late = DataWriterQosOf(
            Xml(std::string("<datawriter_qos><durability><kind>TRANSIENT_LOCAL_DURABILITY_QOS</kind></durability>") + c.policies +
                "</datawriter_qos>"),
            nullptr);
        // The cleanup delay starts at -1 so that a getter which did not write it cannot pass as
        // the expected 0.
        dds_duration_t cleanupDelay = -1;
        dds_history_kind_t serviceHistory{};
        std::int32_t serviceDepth = 0, samples = 0, instances = 0, perInstance = 0;
        ASSERT_TRUE(dds_qget_durability_service(late.get(), &cleanupDelay, &serviceHistory, &serviceDepth, &samples, &instances,
                                                &perInstance));
        EXPECT_EQ(cleanupDelay, 0);
        EXPECT_EQ(serviceHistory, c.history);
        if (c.history == DDS_HISTORY_KEEP_LAST) {
            EXPECT_EQ(serviceDepth, c.depth);
        }
        EXPECT_EQ(samples, c.samples);
        EXPECT_EQ(instances, c.instances);
        EXPECT_EQ(perInstance, c.perInstance);
    }
}

// A reader keeps everything only with KEEP_ALL and no limit on samples in all or per instance.
TEST(QosMapping, KeepsEverythingOnlyWithKeepAllAndNoSampleLimit)
{
    // Each case pairs reader policies with whether KeepsEverything should report true for them.
    struct Case {
        const char* policies;
        bool everything;
    };
    // max_instances alone does not matter, while a limit on max_samples or
    // max_samples_per_instance does. A very deep KEEP_LAST is still not "everything", and an empty
    // element falls back to KEEP_LAST 1.
    for (const auto& c : {
             Case{"<history><kind>KEEP_ALL_HISTORY_QOS</kind></history>", true},
             Case{"<history><kind>KEEP_ALL_HISTORY_QOS</kind></history>"
                  "<resource_limits><max_instances>3</max_instances></resource_limits>",
                  true},
             Case{"<history><kind>KEEP_ALL_HISTORY_QOS</kind></history>"
                  "<resource_limits><max_samples>30</max_samples></resource_limits>",
                  false},
             Case{"<history><kind>KEEP_ALL_HISTORY_QOS</kind></history>"
                  "<resource_limits><max_samples_per_instance>30</max_samples_per_instance></resource_limits>",
                  false},
             Case{"<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>100000</depth></history>", false},
             Case{"", false},
         }) {
        SCOPED_TRACE(c.policies);
        const auto reader = DataReaderQosOf(Xml(std::string("<datareader_qos>") + c.policies + "</datareader_qos>"), nullptr);
        EXPECT_EQ(KeepsEverything(reader.get()), c.everything);
    }
    // A QoS with nothing set is Cyclone's default, KEEP_LAST 1.
    EXPECT_FALSE(KeepsEverything(NewQos().get()));
}

// A reader's history and resource limits must agree, as DDS requires; unlimited values and KEEP_ALL
// never conflict.
TEST(QosMapping, InconsistentReaderLimitsAreRefused)
{
    // Each case feeds reader policies to CheckDataReaderQos and gives the refusal message it
    // should produce.
    struct Case {
        const char* policies;
        const char* message;  // "" when accepted
    };
    // Depth 10 above a per-instance limit of 2 is refused, and so is a per-instance limit of 6
    // above max_samples 5. Equal values (2/2/2) pass. Depth is ignored under KEEP_ALL, and either
    // spelling of unlimited passes with any depth.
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
        // Stays empty when no exception is thrown, so accepted cases compare equal to the empty
        // message.
        std::string failure;
        try {
            // Only QosMappingError is caught. Any other exception escapes and fails the whole test
            // rather than one case.
            CheckDataReaderQos(Xml("<datareader_qos>" + std::string(c.policies) + "</datareader_qos>"), nullptr);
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
    // The element named in a message differs by case: <history> for a bad depth, but <period> for
    // a bad seconds value inside <deadline>.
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
        const QosPtr reader = NewQos();
        try {
            ApplyDataReaderQos(Xml(bad.xml), reader.get());
            // Reached only when the apply call returns normally, which a malformed value must
            // never do.
            ADD_FAILURE() << "accepted";
        } catch (const QosMappingError& e) {
            EXPECT_STREQ(e.what(), bad.message);
        }
    }
    // Peer addresses are checked as IPv4 addresses, and the message names <discovery> and the
    // offending entry.
    ParticipantSettings participant;
    try {
        ApplyParticipantQos(
            Xml("<participant_qos><discovery><initial_peers><element>not-an-address</element></initial_peers></discovery></participant_qos>"),
            participant);
        ADD_FAILURE() << "accepted";
    } catch (const QosMappingError& e) {
        EXPECT_STREQ(e.what(), "QoS element <discovery>: initial peer 'not-an-address' is no IPv4 address");
    }
    // An allowed interface that does not exist would leave no restriction at all.
    try {
        // A second, separate settings object, so a partly filled participant from the first
        // attempt cannot affect this check.
        ParticipantSettings allowing;
        ApplyParticipantQos(Xml("<participant_qos><property><value><element><name>dds.transport.UDPv4.builtin.parent.allow_interfaces</name>"
                                "<value>lo, nosuchif0</value></element></value></property></participant_qos>"),
                            allowing);
        ADD_FAILURE() << "accepted";
    } catch (const QosMappingError& e) {
        EXPECT_STREQ(e.what(), "QoS element <property>: allow_interfaces entry 'nosuchif0' is no IPv4 address nor an interface that has one");
    }
}

// A policy or transport Cyclone cannot take is not dropped silently: one warning each, however often it
// comes.
TEST(QosMapping, AnUnmappedPolicyIsLoggedOnceAtWarning)
{
    // The engine log's current file lives in the working directory.
    const auto folder = testlog::MakeTempFolder();
    // The current directory is changed to the temporary folder for the engine log, and this saved
    // path restores it afterwards so later tests do not run there.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    // The factory is configured before any mapping call logs, and finalized before the log text is
    // read.
    Velorin::FactoryConfiguration configuration;
    Velorin::Tessalink::SetFactoryConfiguration(configuration);
    // Three rounds apply the same unsupported policies, so a warning logged more than once would
    // show up in the counts below.
    for (int i = 0; i < 3; ++i) {
        const QosPtr writer = NewQos();
        ApplyDataWriterQos(Xml("<datawriter_qos><publish_mode><kind>ASYNCHRONOUS_PUBLISH_MODE_QOS</kind></publish_mode>"
                               "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind><acknowledgment_kind>APPLICATION</acknowledgment_kind></reliability>"
                               "</datawriter_qos>"),
                           writer.get());
        ParticipantSettings participant;
        // The mask combines UDPv4 with SHMEM, and the only peer uses the tcpv4 kind. Each should
        // produce one warning, and UDPv4 should not.
        ApplyParticipantQos(Xml("<participant_qos><discovery><initial_peers><element>tcpv4://10.0.0.1</element></initial_peers></discovery>"
                                "<transport_builtin><mask>UDPv4|DDS_TRANSPORTBUILTIN_SHMEM</mask></transport_builtin></participant_qos>"),
                            participant);
        // The tcpv4 peer is left out, so no peer remains.
        EXPECT_TRUE(participant.initialPeers.empty());
    }
    Velorin::Tessalink::FinalizeFactory();
    // The directory is restored before the log is read, and the folder is passed explicitly to the
    // log reader.
    std::filesystem::current_path(previous);
    const auto text = testlog::AllEngineLogText({folder});
    // Four warnings in total: publish_mode, acknowledgment_kind, the tcpv4 peer kind and the SHMEM
    // transport. Each is logged once across three rounds that would otherwise give twelve.
    EXPECT_EQ(testlog::Count(text, "[warning]"), 4u) << text;
    EXPECT_EQ(testlog::Count(text, "QoS mapping: policy <publish_mode> of <datawriter_qos> is not supported by the Cyclone DDS "
                                   "transport and is ignored"),
              1u)
        << text;
    EXPECT_EQ(testlog::Count(text, "QoS mapping: <reliability><acknowledgment_kind> is not supported"), 1u) << text;
    EXPECT_EQ(testlog::Count(text, "QoS mapping: initial peer kind 'tcpv4' is not supported"), 1u) << text;
    EXPECT_EQ(testlog::Count(text, "QoS mapping: built-in transport 'SHMEM' is not supported"), 1u) << text;
}

}  // namespace
}  // namespace mw
