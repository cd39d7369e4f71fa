// Routing, participant and endpoint discovery and user-data dissection on RTPS messages built for
// each case, fed to a passive engine's RTPS queue as the capture would.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <boost/asio/post.hpp>
#include <boost/log/core.hpp>
#include <future>
#include <thread>

#include "RecordingTestSupport.h"
#include "RtpsBuilder.h"
#include "config/EngineDDSConfig.h"
#include "config/InternalEngineConfiguration.h"
#include "passive/db/PassiveEngineDB.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"
#include "passive/routing/PassiveRTPSMessageProcessor.h"
#include "passive/support/FixtureRtps.h"
#include "passive/support/LogRecorder.h"
#include "passive/userdata/PassiveUserDataProcessor.h"
#include "support/UnderSanitizer.h"

namespace {

using namespace recordingtest;
using namespace rtpsbuild;
using namespace std::chrono_literals;

// Vendor ids written into each built message's RTPS header; the participant cases below show that
// vendor-specific parameter ids are read only under their own vendor.
constexpr std::uint16_t kCyclone = 0x0110;
constexpr std::uint16_t kConnext = 0x0101;
// Writer entity ids: they pick which path a DATA takes, whether participant, publication or
// subscription announcement, or user data from the announced writer.
constexpr std::uint32_t kParticipantWriter = 0x000100C2;
constexpr std::uint32_t kPublications = 0x000003C2;
constexpr std::uint32_t kSubscriptions = 0x000004C2;
constexpr std::uint32_t kUserWriter = 0x00000B02;
// GUID prefix for most messages; tests that need several entities change its last byte so that
// each one is a new participant.
const Bytes kPrefix = {0x01, 0x10, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22, 0x33};
// The lowercase hex of kPrefix, as it appears in logged and reported GUIDs.
const std::string kPrefixText = "0110aabbccddeeff00112233";

class DiscoveryRouting : public testing::Test {
protected:
    // Terminates the engine after each test, including one whose ASSERT has already returned.
    void TearDown() override { engine->Terminate(); }

    // Enqueues every built message, then polls each millisecond until the engine reports
    // dissection complete, so that every sample and log line of the batch exists before the test
    // checks them. Separate Feed calls therefore also fix the order between batches.
    void Feed(const std::vector<Message>& messages) {
        for (const auto& message : messages) engine->rtpsMessageQueue->Enqueue(message.Build());
        while (!engine->IsDissectionComplete()) std::this_thread::sleep_for(1ms);
    }
    // Keeps the discovery samples delivered so far whose topic matches, in delivery order, so a
    // test can compare counts before and after a Feed.
    std::vector<json> Discovery(const std::string& topic) const {
        std::vector<json> out;
        for (const json& sample : listener.Discovery()) {
            if (Topic(sample) == topic) out.push_back(sample);
        }
        return out;
    }
    // A publication announcement carrying topic, type and a writer GUID under kPrefix. A new
    // sequence number makes a repeated announcement a distinct DATA rather than the same one sent
    // twice.
    Message WriterAnnouncement(const std::string& topic, const std::string& type, std::uint32_t writer = kUserWriter,
                               std::int64_t sequence = 1) const {
        return Message(kCyclone, kPrefix)
            .Data(kPublications, sequence,
                  ParameterList().String(0x0005, topic).String(0x0007, type).Guid(0x005A, kPrefix, writer).Serialized());
    }

    // Records log output from its construction on, so that log lines can be counted by text and
    // level.
    testlog::LogRecorder log;
    // One dissecting thread, with both user and discovery JSON delivered to the listener.
    DirectEngine direct{1, Velorin::ON_USER_DATA_JSON | Velorin::ON_DISCOVERY_DATA_JSON};
    // Aliases into the direct engine, so TearDown and the tests act on the same engine and
    // listener.
    std::unique_ptr<PassiveEngine>& engine = direct.engine;
    CollectingListener& listener = direct.listener;
};

TEST_F(DiscoveryRouting, ParticipantAnnouncementsTheirDefaultsAndVendorParameters) {
    const Bytes v4710 = {4, 7, 1, 0};
    const Bytes v200 = {200, 1, 0, 0};
    const Bytes domain7 = {7, 0, 0, 0};
    const Bytes domain42 = {42, 0, 0, 0};
    const Bytes protocol = {2, 1, 0, 0};
    // Each case has a message vendor, the parameters of one participant announcement, and the
    // SampleData expected from it.
    const struct {
        const char* name;
        std::uint16_t vendor;
        ParameterList list;
        json expected;
    } cases[] = {
        {"only the sentinel", kCyclone, ParameterList(),
         {{"domain_id", 0}, {"entity_name", ""}, {"entity_guid", "0x"}, {"product_version", "0.0.0.0"},
          {"protocol_version", "0.0"}}},
        {"vendor-specific ids of another vendor are not read", kCyclone,
         ParameterList().Add(0x000F, domain42).Add(0x0015, protocol).Guid(0x0050, kPrefix, 0x1C1).String(0x0062, "node")
             .Add(0x800F, domain7).Add(0x8000, v4710),
         {{"domain_id", 42}, {"entity_name", "node"}, {"entity_guid", "participant"},
          {"product_version", "0.0.0.0"}, {"protocol_version", "2.1"}}},
        {"vendor-specific ids of their own vendor", kConnext,
         ParameterList().Add(0x800F, domain7).Add(0x8000, v200).Guid(0x0050, Bytes(12, 9), 0x1C1),
         {{"domain_id", 7}, {"entity_name", ""}, {"entity_guid", "participant"},
          {"product_version", "200.1.0.0"}, {"protocol_version", "0.0"}}},
        {"a wrong length keeps the value and the walk goes on", kCyclone,
         ParameterList().Add(0x000F, Bytes(8, 1)).String(0x0062, "after"),
         {{"domain_id", 0}, {"entity_name", "after"}, {"entity_guid", "0x"}, {"product_version", "0.0.0.0"},
          {"protocol_version", "0.0"}}},
        {"a length past the data ends the walk", kCyclone,
         ParameterList().String(0x0062, "kept").Add(0x000F, domain42, 0xFFF0),
         {{"domain_id", 0}, {"entity_name", "kept"}, {"entity_guid", "0x"}, {"product_version", "0.0.0.0"},
          {"protocol_version", "0.0"}}},
    };
    // With an empty list, every field keeps its default: domain 0, empty name, GUID "0x" and zero
    // versions.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // A fresh prefix per case: the first record of a participant stays in the database.
        Bytes prefix = kPrefix;
        // The case index becomes the prefix's last byte; for example, the Connext case, index 2,
        // announces a participant whose prefix ends in 0x02.
        prefix[11] = static_cast<std::uint8_t>(&each - cases);
        // Exactly one new participant sample per case, read from the end of the list.
        const std::size_t before = Discovery("ParticipantDiscovery").size();
        Feed({Message(each.vendor, prefix).Data(kParticipantWriter, 1, each.list.Serialized())});
        const auto samples = Discovery("ParticipantDiscovery");
        ASSERT_EQ(samples.size(), before + 1);
        // For example, the Connext case's parameter holds twelve bytes of 9, yet the expected GUID
        // is the header prefix's hex followed by 000001c1.
        json expected = each.expected;
        // The prefix comes from the RTPS header, whatever the parameter's first 12 bytes say.
        if (expected["entity_guid"] == "participant")
            expected["entity_guid"] = "0x" + BytesToHexString(prefix.data(), prefix.size()) + "000001c1";
        EXPECT_EQ(samples.back()["SampleData"], expected);
    }
    // Only the case with the 8-byte domain parameter logs this, so the count over all five cases
    // is one.
    EXPECT_EQ(log.Count("Dissected a Data(p) message with PID_DOMAIN_ID not equal to 4 bytes. Setting by default to 0",
                        Velorin::error),
              1u);
}

// One participant announcement in domain 42 goes first, followed by a batch with a reader, a valid
// writer, a writer with no GUID and a writer whose type is unknown.
TEST_F(DiscoveryRouting, WriterAndReaderAnnouncements) {
    const Bytes domain42 = {42, 0, 0, 0};
    // Participant and endpoint announcements run on different pools: the participant is learnt first, as
    // it is on the wire, where its announcement comes well before its endpoints'.
    Feed({Message(kCyclone, kPrefix)
              .Data(kParticipantWriter, 1, ParameterList().Add(0x000F, domain42).Guid(0x0050, kPrefix, 0x1C1).Serialized())});
    // The writer without GUID and the writer of NoSuchType are still dissected, and each one is
    // refused with its own error log.
    Feed({Message(kCyclone, kPrefix)
              .Data(kSubscriptions, 1,
                    ParameterList().String(0x0005, "T").String(0x0007, "KeyedSeq").Guid(0x005A, kPrefix, 0x107).Serialized()),
          WriterAnnouncement("T", "KeyedSeq"),
          Message(kCyclone, kPrefix)
              .Data(kPublications, 2, ParameterList().String(0x0005, "NoGuid").String(0x0007, "KeyedSeq").Serialized()),
          WriterAnnouncement("U", "NoSuchType", 0x00000C02, 3)});

    // The reader's entity name is its topic followed by "_DR"; writers get "_DW".
    const auto readers = Discovery("DataReaderEndpointDiscovery");
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_EQ(readers[0]["SampleData"],
              json({{"entity_name", "T_DR"}, {"entity_guid", "0x" + kPrefixText + "00000107"}, {"topic_name", "T"},
                    {"type_name", "KeyedSeq"}}));
    // The announcing participant's domain.
    EXPECT_EQ(readers[0]["SampleMetaData"]["CommonMetaData"]["domain_id"], 42);

    // Neither the writer without GUID nor the writer of an unknown type yields a sample or an entry.
    const auto writers = Discovery("DataWriterEndpointDiscovery");
    // Only the writer on T with type KeyedSeq gives a sample and a database entry; entries hold
    // the GUID without "0x".
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(writers[0]["SampleData"]["entity_name"], "T_DW");
    const auto known = engine->DiscoveredWriters();
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].guid, kPrefixText + "00000b02");
    // The message names TopicName, TypeName and EntityID; here only the GUID parameter is missing.
    EXPECT_EQ(log.Count("Exception in PassiveEndpointDiscoveryProcessor: Cannot find minimal required information "
                        "(TopicName / TypeName / EntityID) in Data(w) message. Ignoring entity.",
                        Velorin::error),
              1u);
    // The spelling of the logged text is matched exactly as the engine writes it.
    EXPECT_EQ(log.Count("Cannot find a matching TypeDefintion in DDS Type for TypeName = NoSuchType", Velorin::error),
              1u);
    // Announced again (a reader that joined, a repair), the same refused writers are not reported again;
    // under another type they are.
    Feed({WriterAnnouncement("U", "NoSuchType", 0x00000C02, 5),
          Message(kCyclone, kPrefix)
              .Data(kPublications, 6, ParameterList().String(0x0005, "NoGuid").String(0x0007, "KeyedSeq").Serialized()),
          WriterAnnouncement("U", "OtherMissingType", 0x00000C02, 7)});
    // Each refused writer logs only once: the NoSuchType writer at sequence 5 and the writer
    // without GUID at sequence 6 add no log lines, while the same writer under OtherMissingType
    // logs once.
    EXPECT_EQ(log.Count("Cannot find a matching TypeDefintion in DDS Type for TypeName = NoSuchType", Velorin::error),
              1u);
    EXPECT_EQ(log.Count("Cannot find minimal required information", Velorin::error), 1u);
    EXPECT_EQ(log.Count("Cannot find a matching TypeDefintion in DDS Type for TypeName = OtherMissingType",
                        Velorin::error),
              1u);
    // Refused writers still give no sample, so the only writer sample is the first one.
    EXPECT_EQ(Discovery("DataWriterEndpointDiscovery").size(), 1u);

    // Announced again on another topic: the entry is replaced and the announcement delivered again.
    Feed({WriterAnnouncement("T2", "KeyedSeq", kUserWriter, 4)});
    // The replacement is logged once, naming the old and new type and topic.
    EXPECT_EQ(log.Count("Replacing DW Endpoint Discovery mapping for DW GUID 0x" + kPrefixText +
                            "00000b02 from TypeKeyedSeq on Topic T to type TypeKeyedSeq on Topic T2",
                        Velorin::info),
              1u);
    // There is still a single entry, now on T2, and its announcement is delivered as a second
    // sample.
    EXPECT_EQ(engine->DiscoveredWriters().at(0).topicName, "T2");
    EXPECT_EQ(Discovery("DataWriterEndpointDiscovery").size(), 2u);

    // Announced again unchanged (a repair, a reader that joined late): delivered again, but no news
    // at the default verbosity.
    Feed({WriterAnnouncement("T2", "KeyedSeq", kUserWriter, 5)});
    // An unchanged announcement is still delivered, for a total of three samples, but it neither
    // counts as a replacement nor logs a new insertion.
    EXPECT_EQ(Discovery("DataWriterEndpointDiscovery").size(), 3u);
    EXPECT_EQ(log.Count("Replacing DW Endpoint Discovery mapping", Velorin::info), 1u);
    // Two insertions are logged: the first announcement and the move to T2.
    EXPECT_EQ(log.Count("Inserted a DW entry from Writer GUID 0x" + kPrefixText + "00000b02", Velorin::info), 2u);
}

// One announced KeyedSeq writer, followed by messages that cover every outcome: good samples
// around an INFO_TS, an empty DATA, bytes that cannot be converted, an unknown writer, and a
// sample with baggage.
TEST_F(DiscoveryRouting, UserDataOfKnownUnknownAndBrokenMessages) {
    Feed({WriterAnnouncement("T", "KeyedSeq")});
    Feed({Message(kCyclone, kPrefix).Data(kUserWriter, 5, KeyedSeq(1, 2, {0xEE})).InfoTs(1, 0x80000000)
              .Data(kUserWriter, 6, KeyedSeq(3, 4, {})),
          Message(kCyclone, kPrefix).Data(kUserWriter, 7, {}, false),
          Message(kCyclone, kPrefix).Data(kUserWriter, 8, {0x00, 0x01, 0x00, 0x00, 0x01}),
          Message(kCyclone, kPrefix).Data(0x00000D02, 9, KeyedSeq(5, 6, {})),
          Message(kCyclone, kPrefix).Data(kUserWriter, 10, KeyedSeq(7, 8, {1, 2}))});

    // Samples are keyed by writer sequence number; only 5, 6 and 10 should survive, since 7, 8 and
    // 9 are discarded.
    std::map<std::int64_t, json> bySequence;
    for (const json& sample : listener.User()) bySequence[WriterAndSequence(sample).second] = sample;
    ASSERT_EQ(bySequence.size(), 3u);
    // KeyedSeq(seq, keyval, baggage) comes back field by field.
    EXPECT_EQ(bySequence[5]["SampleData"], json({{"seq", 1}, {"keyval", 2}, {"baggage", {0xEE}}}));
    EXPECT_EQ(bySequence[10]["SampleData"], json({{"seq", 7}, {"keyval", 8}, {"baggage", {1, 2}}}));
    EXPECT_EQ(Topic(bySequence[6]), "T");
    // Before the INFO_TS the reception time stands in for the source time; after it, its time.
    const json& before = bySequence[5]["SampleMetaData"]["DDSSampleInfo"];
    // Sequence 5 comes before any INFO_TS in its message, so its source time equals its reception
    // time.
    EXPECT_EQ(before["source_timestamp_microsec"], before["reception_timestamp_microsec"]);
    // The INFO_TS gives 1 s plus a fraction of 0x80000000 out of 2^32, that is 0.5 s, so 1.5 s or
    // 1500000 µs.
    EXPECT_EQ(bySequence[6]["SampleMetaData"]["DDSSampleInfo"]["source_timestamp_microsec"], 1500000) << bySequence[6].dump();
    // No participant was announced: no domain.
    EXPECT_FALSE(bySequence[5]["SampleMetaData"]["CommonMetaData"].contains("domain_id"));

    // Each of the three discarded messages logs once at its own level: the empty DATA at debug,
    // the conversion failure at error, and the unknown writer 0x0D02 at warning.
    EXPECT_EQ(log.Count("Received message with no data. Discarding ...", Velorin::debug), 1u);
    EXPECT_EQ(log.Count(" Error converting buffer to sample. Discarding message. Error = ", Velorin::error), 1u);
    EXPECT_EQ(log.Count("No DataWriter matches the UserData RTPS message #9 from Writer GUID 0x" + kPrefixText +
                            "00000d02. Make sure that Discovery messages are properly routed",
                        Velorin::warning),
              1u);
}

// Within one datagram: a DATA, a HEARTBEAT whose declared length runs past the end, then a DATA; a
// second datagram follows.
TEST_F(DiscoveryRouting, SubmessagesOutsideTheMessageEndTheWalk) {
    Feed({WriterAnnouncement("T", "KeyedSeq")});
    Message message(kCyclone, kPrefix);
    message.Data(kUserWriter, 1, KeyedSeq(1, 1, {}));
    // A HEARTBEAT whose length reaches past the datagram, then a DATA that must not be read.
    message.Raw({0x07, 0x01, 0xFF, 0x00, 0, 0, 0, 0});
    message.Data(kUserWriter, 2, KeyedSeq(2, 2, {}));
    // The broken length ends only this datagram's walk; the next message is still dissected.
    Feed({message, Message(kCyclone, kPrefix).Data(kUserWriter, 3, KeyedSeq(3, 3, {}))});
    std::set<std::int64_t> sequences;
    for (const json& sample : listener.User()) sequences.insert(WriterAndSequence(sample).second);
    // Sequence 2 sits after the broken submessage and is never read.
    EXPECT_EQ(sequences, (std::set<std::int64_t>{1, 3}));
}

// A participant that leaves (disposed or unregistered) is forgotten with its writers, a writer that
// leaves alone by itself: what was routed before keeps its records, what follows is not routed.
TEST_F(DiscoveryRouting, EntitiesThatLeaveAreForgottenAfterWhatWasRoutedBefore) {
    // Four status bytes with the flags in the last one; by the case names, 1 is disposed, 2 is
    // unregistered, 3 is both, and 4 is neither.
    const auto status = [](std::uint8_t flags) { return Bytes{0, 0, 0, flags}; };
    const Bytes domain9 = {9, 0, 0, 0};
    // Each case appends a leaving DATA to the announcing message and states whether the
    // participant and the writer must survive it.
    const struct {
        const char* name;
        std::function<void(Message&, const Bytes& prefix)> leave;
        bool participantKept;
        bool writerKept;
    } cases[] = {
        {"a participant by its key hash, without data (Fast DDS)",
         [&](Message& m, const Bytes& prefix) {
             m.DataWithQos(kParticipantWriter, 2, ParameterList().Guid(0x0070, prefix, 0x1C1).Add(0x0071, status(3)).Closed());
         },
         false, false},
        {"a participant by its serialized key (Cyclone DDS)",
         [&](Message& m, const Bytes& prefix) {
             m.DataWithQos(kParticipantWriter, 2, ParameterList().Add(0x0071, status(3)).Closed(),
                           ParameterList().Guid(0x0050, prefix, 0x1C1).Serialized());
         },
         false, false},
        {"a participant unregistered, named by nothing but its sender",
         [&](Message& m, const Bytes&) {
             m.DataWithQos(kParticipantWriter, 2, ParameterList().Add(0x0071, status(2)).Closed());
         },
         false, false},
        {"a writer alone, disposed",
         [&](Message& m, const Bytes& prefix) {
             m.DataWithQos(kPublications, 2, ParameterList().Guid(0x0070, prefix, kUserWriter).Add(0x0071, status(1)).Closed());
         },
         true, false},
        {"a writer by its serialized key (Cyclone DDS)",
         [&](Message& m, const Bytes& prefix) {
             m.DataWithQos(kPublications, 2, ParameterList().Add(0x0071, status(3)).Closed(),
                           ParameterList().Guid(0x005A, prefix, kUserWriter).Serialized());
         },
         true, false},
        {"a reader leaving forgets no writer",
         [&](Message& m, const Bytes& prefix) {
             m.DataWithQos(kSubscriptions, 2, ParameterList().Guid(0x0070, prefix, 0x107).Add(0x0071, status(3)).Closed());
         },
         true, true},
        {"a status without the disposed or unregistered flag",
         [&](Message& m, const Bytes& prefix) {
             m.DataWithQos(kParticipantWriter, 2, ParameterList().Guid(0x0070, prefix, 0x1C1).Add(0x0071, status(4)).Closed());
         },
         true, true},
    };
    // The concrete database type, for FindParticipant and the direct checks below.
    auto& database = static_cast<PassiveEngineDB&>(*engine->engineDB);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        Bytes prefix = kPrefix;
        // 0x80 plus the index keeps these participants apart from each other and from kPrefix; the
        // fourth case, for example, ends in 0x83.
        prefix[11] = static_cast<std::uint8_t>(0x80 + (&each - cases));
        // The writer's GUID as the engine reports it: prefix hex then 00000b02, without "0x".
        const std::string writerGuid = BytesToHexString(prefix.data(), prefix.size()) + "00000b02";
        // The user samples from earlier cases are skipped, and only this case's samples are kept.
        const std::size_t before = listener.User().size();
        // One datagram announces the participant in domain 9 and the writer on T, sends user
        // sample 1, and then the leave; sample 2 follows in a later datagram.
        Message announced(kCyclone, prefix);
        announced.Data(kParticipantWriter, 1, ParameterList().Add(0x000F, domain9).Guid(0x0050, prefix, 0x1C1).Serialized())
            .Data(kPublications, 1,
                  ParameterList().String(0x0005, "T").String(0x0007, "KeyedSeq").Guid(0x005A, prefix, kUserWriter).Serialized())
            .Data(kUserWriter, 1, KeyedSeq(1, 1, {}));
        each.leave(announced, prefix);
        Feed({announced, Message(kCyclone, prefix).Data(kUserWriter, 2, KeyedSeq(2, 2, {}))});

        const auto user = listener.User();
        const std::vector<json> samples(user.begin() + static_cast<std::ptrdiff_t>(before), user.end());
        // Sample 1 always arrives because it comes before the leave; sample 2 arrives only when
        // the writer survives.
        ASSERT_EQ(samples.size(), each.writerKept ? 2u : 1u);
        EXPECT_EQ(WriterAndSequence(samples[0]), std::make_pair(writerGuid, std::int64_t{1}));
        EXPECT_EQ(Topic(samples[0]), "T");
        // Sample 1 still carries domain 9, even when its participant is forgotten later.
        EXPECT_EQ(samples[0]["SampleMetaData"]["CommonMetaData"]["domain_id"], 9);
        // An unrouted sample 2 logs the missing-writer warning once.
        EXPECT_EQ(log.Count("No DataWriter matches the UserData RTPS message #2 from Writer GUID 0x" + writerGuid),
                  each.writerKept ? 0u : 1u);
        const auto writers = engine->DiscoveredWriters();
        EXPECT_EQ(std::count_if(writers.begin(), writers.end(), [&](const auto& w) { return w.guid == writerGuid; }),
                  each.writerKept ? 1 : 0);
        // The prefix is read as three 32-bit words in native order and put into the key in reverse
        // order with the participant entity id.
        std::uint32_t words[3];
        std::memcpy(words, prefix.data(), sizeof words);
        EXPECT_EQ(database.FindParticipant({kParticipantEntityId, words[2], words[1], words[0]}) != nullptr,
                  each.participantKept);
    }
}

// A long capture of a system whose participants come and go: the database holds the participants
// and writers alive, not every one ever seen, and a record is released once forgotten and delivered.
TEST(ForgottenEntities, ParticipantsComingAndGoingKeepTheDatabaseAtTheOnesAlive) {
    // The sanitizers make each participant cost 20 times as much; fewer show the same faults.
    constexpr std::uint32_t kParticipants = testsupport::UnderSanitizer() ? 20000 : 200000;
    constexpr std::uint32_t kAlive = 1000;  // a participant leaves 1,000 announcements after its own
    constexpr std::uint32_t kChunk = 2000;  // messages queued before waiting for the engine
    // The counters are atomic because the engine's threads call the listener.
    class Counting : public Velorin::EngineListener {
    public:
        void OnUserDataJson(const std::string&) override { ++user; }
        void OnDiscoveryDataJson(const std::string&) override { ++discovery; }
        std::atomic<std::uint64_t> user{0};
        std::atomic<std::uint64_t> discovery{0};
    } listener;
    // Millions of records written to the console would take most of the test's time.
    struct Quiet {
        Quiet() { boost::log::core::get()->set_logging_enabled(false); }
        ~Quiet() { boost::log::core::get()->set_logging_enabled(true); }
    } quiet;
    auto configuration = std::make_shared<InternalEngineConfiguration>();
    configuration->Init(RecordingConfiguration(2));
    std::shared_mutex engineLock;
    PassiveEngine engine(configuration, &engineLock);
    engine.Init();
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_DISCOVERY_DATA_JSON);
    auto& database = static_cast<PassiveEngineDB&>(*engine.engineDB);

    // n fills the prefix's last four bytes in native byte order; keyOf reads the same words back,
    // so a participant's key matches its prefix whatever that order is.
    const auto prefixOf = [](std::uint32_t n) {
        Bytes prefix = kPrefix;
        std::memcpy(prefix.data() + 8, &n, sizeof n);
        return prefix;
    };
    const auto keyOf = [&](std::uint32_t n) {
        std::uint32_t words[3];
        std::memcpy(words, prefixOf(n).data(), sizeof words);
        return RTPSGuidKey{kParticipantEntityId, words[2], words[1], words[0]};
    };
    // Status flags 3: disposed and unregistered.
    const Bytes gone = {0, 0, 0, 3};
    // Even participants leave by key hash and odd ones by serialized key, so both forms are
    // exercised on alternate participants.
    const auto leave = [&](std::uint32_t n) {
        const Bytes prefix = prefixOf(n);
        Message m(kCyclone, prefix);
        // Fast DDS names the participant by its key hash, Cyclone DDS by a serialized key.
        if (n % 2 == 0) {
            m.DataWithQos(kParticipantWriter, 2, ParameterList().Guid(0x0070, prefix, 0x1C1).Add(0x0071, gone).Closed());
        } else {
            m.DataWithQos(kParticipantWriter, 2, ParameterList().Add(0x0071, gone).Closed(),
                          ParameterList().Guid(0x0050, prefix, 0x1C1).Serialized());
        }
        engine.rtpsMessageQueue->Enqueue(m.Build());
    };
    const auto waitForEngine = [&] {
        while (!engine.IsDissectionComplete()) std::this_thread::sleep_for(1ms);
    };
    std::weak_ptr<PassiveParticipantDiscoveryRecord> first;
    // Each participant's single datagram announces it in domain 7, announces its writer on T, and
    // sends one user sample.
    for (std::uint32_t n = 0; n < kParticipants; ++n) {
        const Bytes prefix = prefixOf(n);
        const Bytes domain = {7, 0, 0, 0};
        engine.rtpsMessageQueue->Enqueue(
            Message(kCyclone, prefix)
                .Data(kParticipantWriter, 1, ParameterList().Add(0x000F, domain).Guid(0x0050, prefix, 0x1C1).Serialized())
                .Data(kPublications, 1,
                      ParameterList().String(0x0005, "T").String(0x0007, "KeyedSeq").Guid(0x005A, prefix, kUserWriter)
                          .Serialized())
                .Data(kUserWriter, 1, KeyedSeq(n, n, {}))
                .Build());
        // From n = 1000 on, each new participant is followed by participant n - 1000 leaving; at n
        // = 1999, 2000 have been announced and 1000 have left, so exactly 1000 are alive.
        if (n >= kAlive) leave(n - kAlive);
        // Every 2000 messages the test waits for the engine and then checks the maps directly
        // under the database's shared lock.
        if ((n + 1) % kChunk != 0) continue;
        waitForEngine();
        if (n + 1 == kChunk) first = database.FindParticipant(keyOf(0));
        SCOPED_TRACE(n);
        std::shared_lock lock(database.dbLock);
        ASSERT_EQ(database.participants.size(), kAlive);
        ASSERT_EQ(database.writers.size(), kAlive);
    }
    // The last 1000 participants leave, so nothing should remain.
    for (std::uint32_t n = kParticipants - kAlive; n < kParticipants; ++n) leave(n);
    waitForEngine();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(database.Writers().empty());
    {
        std::shared_lock lock(database.dbLock);
        EXPECT_TRUE(database.participants.empty());
    }
    // Every sample was routed before its participant left.
    EXPECT_EQ(listener.user.load(), kParticipants);
    EXPECT_EQ(listener.discovery.load(), 2u * kParticipants);
    engine.Terminate();
}

// A user sample takes the domain of its participant as known where it is on the wire: one sent before
// the participant's announcement has none, the next one has it, however many threads dissect them.
TEST(RecordingDomains, AUserSampleHasTheDomainKnownWhereItIsOnTheWire) {
    // With four threads, the check still holds: the domain follows wire order.
    for (const std::uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        DirectEngine direct{threads, Velorin::ON_USER_DATA_JSON};
        std::map<std::string, std::uint8_t> domainOfPrefix;
        // Round r uses prefix byte r and domain r; 30 rounds of two samples give 60.
        for (std::uint8_t round = 1; round <= 30; ++round) {
            Bytes prefix = kPrefix;
            prefix[11] = round;
            domainOfPrefix[BytesToHexString(prefix.data(), prefix.size())] = round;
            const Bytes domain = {round, 0, 0, 0};
            // First datagram: the writer and sample 1, before any participant announcement.
            // Second: the participant in domain r, then sample 2.
            for (const Message& message :
                 {Message(kCyclone, prefix)
                      .Data(kPublications, 1,
                            ParameterList().String(0x0005, "T").String(0x0007, "KeyedSeq").Guid(0x005A, prefix, kUserWriter)
                                .Serialized())
                      .Data(kUserWriter, 1, KeyedSeq(1, round, {})),
                  Message(kCyclone, prefix)
                      .Data(kParticipantWriter, 1, ParameterList().Add(0x000F, domain).Guid(0x0050, prefix, 0x1C1).Serialized())
                      .Data(kUserWriter, 2, KeyedSeq(2, round, {}))})
                direct.engine->rtpsMessageQueue->Enqueue(message.Build());
        }
        while (!direct.engine->IsDissectionComplete()) std::this_thread::sleep_for(1ms);
        const auto samples = direct.listener.User();
        ASSERT_EQ(samples.size(), 60u);
        for (const json& sample : samples) {
            const auto [guid, sequence] = WriterAndSequence(sample);
            const json& common = sample["SampleMetaData"]["CommonMetaData"];
            if (sequence == 1) {
                EXPECT_FALSE(common.contains("domain_id")) << guid;
            } else {
                // The first 24 hex characters of the GUID are the 12-byte prefix, which leads back
                // to the round's domain.
                EXPECT_EQ(common.value("domain_id", -1), domainOfPrefix.at(guid.substr(0, 24))) << guid;
            }
        }
        direct.engine->Terminate();
    }
}

// Seconds and a 2^32 fraction become nanoseconds; the listed reserved times and a flagged case
// give no value.
TEST(InfoTimestamp, ReadsTimesAndRefusesTheReservedOnes) {
    const struct {
        std::uint8_t flags;
        std::uint32_t seconds;
        std::uint32_t fraction;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {0x01, 1, 0x80000000u, 1500000000},
        {0x01, 0, 1, std::nullopt},
        {0x01, 0, 0, std::nullopt},
        {0x01, 0xFFFFFFFFu, 0xFFFFFFFFu, std::nullopt},
        {0x01, 0x7FFFFFFF, 0xFFFFFFFFu, std::nullopt},
        {0x03, 5, 0, std::nullopt},
        {0x01, 1700000000, 0, 1700000000000000000},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.seconds);
        // Submessage id 0x09, flags, and length 8 in little-endian order, followed by the two
        // 32-bit words that Put32 appends.
        Bytes bytes = {0x09, each.flags, 8, 0};
        Put32(bytes, each.seconds);
        Put32(bytes, each.fraction);
        const auto submessage = rtps::NextSubmessage(bytes, 0);
        ASSERT_TRUE(submessage);
        EXPECT_EQ(InfoTimestamp(*submessage), each.expected);
    }
}

// A run queued for a user-data processor that is gone by the time the run starts does nothing.
TEST(UserDataProcessorLifetime, QueuedRunsOutlivingTheirProcessorDoNothing) {
    DirectEngine direct(1);
    PassiveEngine& engine = *direct.engine;
    InternalEngineConfiguration& configuration = *engine.configuration;
    // A one-thread pool, so the gate task below holds back every run posted after it.
    auto pool = std::make_shared<boost::asio::thread_pool>(1);
    std::promise<void> release;
    // The pool's only thread waits on this future until release, so the processor's runs stay
    // queued.
    boost::asio::post(*pool, [gate = release.get_future().share()] { gate.wait(); });
    auto processor = PassiveUserDataProcessor::Create(
        "KeyedSeq", configuration.engineDDSConfig->GetDynamicType("KeyedSeq"), pool, engine.sampleSink,
        engine.configuration, engine.engineDB, std::make_shared<PipelineLoad>());
    const auto message = Message(kCyclone, kPrefix).Data(kUserWriter, 1, KeyedSeq(1, 1, {})).Build();
    for (int i = 0; i < 3; ++i) {
        // Three messages are queued while no run can start.
        processor->userDataQueue->Enqueue(std::make_shared<RTPSUserDataMessage>(
            message->packetHeader, message->ipHeader, message->udpHeader, nullptr, nullptr, message->payload, 0));
    }
    // The processor is destroyed before any of its queued runs starts.
    processor.reset();
    release.set_value();
    // join waits until the queued runs have gone through; none of them may deliver a sample.
    pool->join();
    EXPECT_EQ(direct.listener.UserCount(), 0u);
    engine.Terminate();
}

// Endpoint discovery may still make a processor after termination has emptied the database; the
// processor owns the database, so a database that kept it would keep both alive for good.
TEST(UserDataProcessorLifetime, ProcessorsMadeAfterTheDatabaseTerminatedAreReleased) {
    DirectEngine direct(1);
    PassiveEngine& engine = *direct.engine;
    // A database separate from the engine's, terminated before anything is inserted.
    auto database = std::make_shared<PassiveEngineDB>(engine.configuration, engine.sampleSink);
    database->Terminate();
    // Inserting after termination must not keep the processor.
    database->InsertPassiveUserDataProcessor(PassiveUserDataProcessor::Create(
        "KeyedSeq", engine.configuration->engineDDSConfig->GetDynamicType("KeyedSeq"), engine.workerPool,
        engine.sampleSink, engine.configuration, database, std::make_shared<PipelineLoad>()));
    EXPECT_EQ(database->FindUserDataProcessor("KeyedSeq"), nullptr);
    // With the processor not stored, resetting the last shared pointer frees the database; a
    // stored processor, which owns the database, would keep it alive.
    const std::weak_ptr<PassiveEngineDB> released = database;
    database.reset();
    EXPECT_TRUE(released.expired());
    engine.Terminate();
}

}  // namespace

// A known entity's record lives as long as the entity; it keeps what the samples show of its
// announcement's frame, not the datagram's bytes, which share the capture's block with the headers.
TEST(DiscoveryRecords, KeepTheFrameHeadersButNotTheAnnouncementsDatagram) {
    auto found = testrtps::DataSubmessages("cyclone-rich.pcap");
    // The first DATA sent by the publications writer in the fixture.
    const auto announcement = std::find_if(found.begin(), found.end(), [](const testrtps::FixtureData& data) {
        return data.header->writerId == kPublications;
    });
    ASSERT_NE(announcement, found.end());
    const RTPSMessage& message = *announcement->message;
    // A weak pointer, so the test can see whether anything still owns the datagram bytes.
    const std::weak_ptr<ByteVector> datagram = message.payload;
    const std::string source = message.ipHeader->src_ip;
    const std::uint32_t seconds = message.packetHeader->ts_sec;
    const std::uint16_t port = message.udpHeader->src_port;
    // The record is built at the announcement's serialized data: the submessage offset plus its
    // dataOffset.
    auto record = std::make_shared<PassiveEndPointDiscoveryRecord>(RTPSDataSubMessage(
        message.packetHeader, message.ipHeader, message.udpHeader, announcement->rtpsHeader, announcement->header,
        message.payload, static_cast<std::int32_t>(announcement->offset + announcement->header->dataOffset)));
    // Clearing the fixture drops every other owner; an expired datagram shows that the record
    // holds none of its bytes.
    found.clear();
    EXPECT_TRUE(datagram.expired());
    // The headers that samples show are still readable through the record.
    EXPECT_EQ(record->ipHeader->src_ip, source);
    EXPECT_EQ(record->packetHeader->ts_sec, seconds);
    EXPECT_EQ(record->udpHeader->src_port, port);
}
