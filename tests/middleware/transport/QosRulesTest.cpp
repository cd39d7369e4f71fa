/*
 * Checks that readers and writers created through a real participant are refused with the expected
 * QosMappingError message when their QoS is inconsistent or unsupported, and are created and
 * enabled otherwise. Qos wraps a policy string in a datareader_qos or datawriter_qos element.
 * kRules pairs each policy string with a keyed or unkeyed topic and with the refusal expected for
 * a reader and for a writer. RefusalOf turns a thrown QosMappingError into its message. The test
 * walks the table, creates both entities under a fresh name, and uses a lookup to confirm that a
 * refused entity left nothing behind.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "TransportSupport.h"
#include "middleware/transport/qos/QosMapping.h"

namespace mw {
namespace {

using namespace test;

// Builds "<kind>policies</kind>", so a row's policy string is used unchanged for both entity
// kinds. A parse failure is recorded without stopping the test.
XmlTree Qos(const char* kind, const std::string& policies)
{
    const std::string text = std::string("<") + kind + ">" + policies + "</" + kind + ">";
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text.c_str()));
    return XmlTree::From(doc.document_element());
}

// keyed selects the Tracks topic, and false selects Waypoints. Size checks that involve
// max_instances apply only on the keyed topic, and in the row with 65536 x 65536 the product
// exceeds 32 bits and must still be refused.
struct Rule {
    const char* policies;
    bool keyed;
    const char* reader;  // the refusal, "" when a reader is created
    const char* writer;  // the same for a writer
};

// What a real participant is asked to create: whatever is not refused with its rule must come up
// enabled, so that no "create_datareader ... failed" is left without a reason.
const Rule kRules[] = {
    {"<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>0</depth></history>", true, "history depth 0 is below 1",
     "history depth 0 is below 1"},
    {"<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>LENGTH_UNLIMITED</depth></history>", false,
     "history depth -1 is below 1", "history depth -1 is below 1"},
    {"<history><kind>KEEP_ALL_HISTORY_QOS</kind><depth>0</depth></history>", true, "", ""},
    {"<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>5</depth></history>"
     "<resource_limits><max_samples_per_instance>2</max_samples_per_instance></resource_limits>",
     false, "history depth 5 is above resource_limits max_samples_per_instance 2",
     "history depth 5 is above resource_limits max_samples_per_instance 2"},
    {"<resource_limits><max_samples>2</max_samples><max_instances>1</max_instances>"
     "<max_samples_per_instance>5</max_samples_per_instance></resource_limits>",
     true, "resource_limits max_samples_per_instance 5 is above max_samples 2",
     "resource_limits max_samples_per_instance 5 is above max_samples 2"},
    {"<resource_limits><max_samples>10</max_samples><max_instances>5</max_instances>"
     "<max_samples_per_instance>4</max_samples_per_instance></resource_limits>",
     true, "resource_limits max_samples 10 is below max_instances 5 x max_samples_per_instance 4",
     "resource_limits max_samples 10 is below max_instances 5 x max_samples_per_instance 4"},
    // Instances weigh only where the type has a key.
    {"<resource_limits><max_samples>10</max_samples><max_instances>5</max_instances>"
     "<max_samples_per_instance>4</max_samples_per_instance></resource_limits>",
     false, "", ""},
    // A product beyond 32 bits.
    {"<resource_limits><max_samples>2147483647</max_samples><max_instances>65536</max_instances>"
     "<max_samples_per_instance>65536</max_samples_per_instance></resource_limits>",
     true, "resource_limits max_samples 2147483647 is below max_instances 65536 x max_samples_per_instance 65536",
     "resource_limits max_samples 2147483647 is below max_instances 65536 x max_samples_per_instance 65536"},
    {"<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>5</depth></history>"
     "<resource_limits><max_samples>10</max_samples><max_instances>2</max_instances>"
     "<max_samples_per_instance>5</max_samples_per_instance></resource_limits>",
     true, "", ""},
    {"<resource_limits><max_samples>10</max_samples><max_samples_per_instance>2</max_samples_per_instance>"
     "</resource_limits>",
     true, "resource_limits max_samples 10 is limited while max_instances is unlimited",
     "resource_limits max_samples 10 is limited while max_instances is unlimited"},
    {"<resource_limits><max_samples>10</max_samples><max_instances>2</max_instances>"
     "<max_samples_per_instance>LENGTH_UNLIMITED</max_samples_per_instance></resource_limits>",
     true, "resource_limits max_samples 10 is limited while max_samples_per_instance is unlimited",
     "resource_limits max_samples 10 is limited while max_samples_per_instance is unlimited"},
    {"<durability><kind>PERSISTENT_DURABILITY_QOS</kind></durability>", false,
     "durability PERSISTENT_DURABILITY_QOS is not supported", "durability PERSISTENT_DURABILITY_QOS is not supported"},
    {"<durability><kind>TRANSIENT_DURABILITY_QOS</kind></durability>", true,
     "durability TRANSIENT_DURABILITY_QOS is not supported (no persistence service is configured)",
     "durability TRANSIENT_DURABILITY_QOS is not supported (no persistence service is configured)"},
    {"<durability><kind>TRANSIENT_LOCAL_DURABILITY_QOS</kind></durability>", true, "", ""},
    {"<destination_order><kind>BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS</kind></destination_order>", true, "", ""},
    // The middleware asserts a writer's liveliness within any finite lease itself.
    {"<liveliness><kind>AUTOMATIC_LIVELINESS_QOS</kind><lease_duration><sec>1</sec><nanosec>500000000</nanosec>"
     "</lease_duration></liveliness>",
     true, "", ""},
    {"<liveliness><kind>MANUAL_BY_PARTICIPANT_LIVELINESS_QOS</kind><lease_duration><sec>2</sec></lease_duration>"
     "</liveliness>",
     false, "", ""},
    {"<liveliness><kind>MANUAL_BY_TOPIC_LIVELINESS_QOS</kind><lease_duration><sec>2</sec></lease_duration></liveliness>",
     true, "", ""},
    {"<reliability><kind>BEST_EFFORT_RELIABILITY_QOS</kind></reliability><ownership><kind>EXCLUSIVE_OWNERSHIP_QOS</kind>"
     "</ownership>",
     true, "", ""},
};

// Returns the message of a QosMappingError thrown by create, or "" when create returns normally.
// Any other exception passes through to the test.
template <class Create>
std::string RefusalOf(Create&& create)
{
    try {
        create();
    } catch (const QosMappingError& e) {
        return e.what();
    }
    return "";
}

TEST(QosRules, EveryReaderAndWriterQosIsCheckedBeforeTheMiddlewareCreatesTheEntity)
{
    const auto provider = ExchangeProvider();
    // The participant is created with an empty second argument and named "Rules".
    auto participant = Participant::Create(23, {}, "Rules");
    participant->RegisterType("Demo::Track", provider->GetType("types", "Demo::Track"));
    participant->RegisterType("Demo::Waypoint", provider->GetType("types", "Demo::Waypoint"));
    // Both topics are created once and shared by every rule, so each row differs only in its QoS
    // and in the topic picked by rule.keyed.
    const auto keyed = participant->CreateTopic("Tracks", "Demo::Track");
    const auto plain = participant->CreateTopic("Waypoints", "Demo::Waypoint");
    auto subscriber = participant->CreateSubscriber({}, "Sub");
    auto publisher = participant->CreatePublisher({}, "Pub");
    int n = 0;
    for (const auto& rule : kRules) {
        SCOPED_TRACE(std::string(rule.keyed ? "keyed: " : "no key: ") + rule.policies);
        const auto& topic = rule.keyed ? keyed : plain;
        // Numbered names E1, E2 and so on keep every entity distinct, so a lookup cannot find the
        // entity of an earlier rule.
        const std::string name = "E" + std::to_string(++n);
        std::shared_ptr<DataReader> reader;
        EXPECT_EQ(RefusalOf([&] { reader = subscriber->CreateDataReader(topic, Qos("datareader_qos", rule.policies), name); }),
                  rule.reader);
        // A reader is registered under "Sub::" plus its name exactly when its refusal is empty, so
        // a refused creation leaves nothing behind.
        EXPECT_EQ(participant->LookupDataReader("Sub::" + name) != nullptr, *rule.reader == '\0');
        // The pointer stays null when creation threw, and any reader that was created must already
        // be enabled.
        if (reader) {
            EXPECT_TRUE(reader->IsEnabled());
        }
        std::shared_ptr<DataWriter> writer;
        EXPECT_EQ(RefusalOf([&] { writer = publisher->CreateDataWriter(topic, Qos("datawriter_qos", rule.policies), name); }),
                  rule.writer);
        // The same check as for the reader: the writer is findable as "Pub::" plus its name only
        // when it was not refused.
        EXPECT_EQ(participant->LookupDataWriter("Pub::" + name) != nullptr, *rule.writer == '\0');
        if (writer) {
            EXPECT_TRUE(writer->IsEnabled());
        }
    }
}

}  // namespace
}  // namespace mw
