#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

#include "TransportSupport.h"
#include "middleware/transport/cyclone/SerializedType.h"
#include "middleware/transport/keys/SerializedKey.h"
#include "middleware/transport/filter/SqlFilter.h"
#include "middleware/transport/waitset/AsyncWaitSet.h"

namespace mw {
namespace {

using namespace test;

class Exchange : public testing::Test {
protected:
    void SetUp() override
    {
        provider = ExchangeProvider();
        type = provider->GetType("types", "Demo::Track");
        sender = Participant::Create(21, {}, "Sender");
        receiver = Participant::Create(21, {}, "Receiver");
        for (auto* p : {sender.get(), receiver.get()}) p->RegisterType("Demo::Track", type);
        // The same definition again (a reloaded type file) is accepted; another one under the name is not.
        receiver->RegisterType("Demo::Track", ExchangeProvider()->GetType("types", "Demo::Track"));
        EXPECT_THROW(receiver->RegisterType("Demo::Track", provider->GetType("types", "Demo::Waypoint")), TransportError);
    }

    std::shared_ptr<QosProvider> provider;
    DynamicTypePtr type;
    std::shared_ptr<Participant> sender;
    std::shared_ptr<Participant> receiver;
};

// Keyed samples with a union and a sequence of structures go through unchanged, each key in its own
// instance, and the sample information names the writer and its sequence numbers.
TEST_F(Exchange, SamplesArriveUnchangedWithTheirInstancesAndSampleInformation)
{
    auto writer = sender->CreatePublisher({}, "Pub")->CreateDataWriter(sender->CreateTopic("Tracks", "Demo::Track"),
                                                                      Profile(*provider, QosKind::DATAWRITER), "W");
    auto reader = receiver->CreateSubscriber({}, "Sub")->CreateDataReader(receiver->CreateTopic("Tracks", "Demo::Track"),
                                                                         Profile(*provider, QosKind::DATAREADER), "R");
    EXPECT_EQ(reader->FullName(), "Sub::R");
    EXPECT_EQ(receiver->LookupDataReader("Sub::R"), reader);
    EXPECT_EQ(sender->LookupDataWriter("Pub::W"), writer);

    // The reader is served by our wait set, as the engine's will be.
    AsyncWaitSet waitSet("TopicDissectorWorker", 2);
    std::mutex mutex;
    std::vector<ReceivedSample> received;
    reader->DataAvailableCondition()->SetHandler([&] {
        auto batch = reader->Take();
        std::lock_guard lock(mutex);
        for (auto& s : batch) received.push_back(std::move(s));
    });
    waitSet.Attach(reader->DataAvailableCondition());
    waitSet.Start();

    std::vector<DynamicData> written;
    for (int i = 0; i < 6; ++i) written.push_back(Track(type, i % 3, i % 2 ? 1 : 5, 2.5f * i, static_cast<std::uint32_t>(i)));
    for (const auto& d : written) writer->Write(Serialize(d));

    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return received.size() >= written.size();
    }));
    waitSet.Stop();

    const auto writerGuid = writer->WriterGuid();
    std::map<std::int32_t, std::array<std::uint8_t, 16>> instanceOfId;
    ASSERT_EQ(received.size(), written.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& s = received[i];
        ASSERT_TRUE(s.info.valid_data);
        const auto value = FromCdrBuffer(type, s.data, CdrOptions{WideCharSizeOf(s.vendorId)});
        EXPECT_TRUE(value == written[i]);
        EXPECT_EQ(s.info.publication_sequence_number.Value(), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(s.info.reception_sequence_number.Value(), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(s.info.source_guid, writerGuid);
        EXPECT_EQ(s.info.publication_handle.value, writerGuid);
        EXPECT_EQ(s.info.instance_state, ALIVE_INSTANCE);
        EXPECT_EQ(s.vendorId, kVendorEclipse);
        EXPECT_TRUE(s.info.instance_handle.valid);
        // The instance handle is the key hash of our codec.
        EXPECT_EQ(s.info.instance_handle.value, ComputeKeyHash(written[i]));
        instanceOfId.emplace(value.GetInt32("id"), s.info.instance_handle.value);
    }
    std::set<std::array<std::uint8_t, 16>> distinct;
    for (const auto& [id, handle] : instanceOfId) distinct.insert(handle);
    EXPECT_EQ(distinct.size(), 3u);
}

// A profile that sets no resource limits keeps every instance: Fast DDS's own defaults (10 instances)
// would make the writer time out and the reader drop every key after the tenth.
TEST_F(Exchange, EndpointsWithoutResourceLimitsKeepEveryInstance)
{
    auto writer = sender->CreatePublisher({}, "Pub")->CreateDataWriter(sender->CreateTopic("Tracks", "Demo::Track"),
                                                                      Profile(*provider, QosKind::DATAWRITER), "W");
    auto reader = receiver->CreateSubscriber({}, "Sub")->CreateDataReader(receiver->CreateTopic("Tracks", "Demo::Track"),
                                                                         Profile(*provider, QosKind::DATAREADER), "R");
    AsyncWaitSet waitSet("TopicDissectorWorker", 1);
    std::mutex mutex;
    std::set<std::int32_t> ids;
    reader->DataAvailableCondition()->SetHandler([&] {
        for (auto& s : reader->Take()) {
            const auto value = FromCdrBuffer(type, s.data, CdrOptions{WideCharSizeOf(s.vendorId)});
            std::lock_guard lock(mutex);
            ids.insert(value.GetInt32("id"));
        }
    });
    waitSet.Attach(reader->DataAvailableCondition());
    waitSet.Start();

    constexpr int kInstances = 40;
    for (int i = 0; i < kInstances; ++i) writer->Write(Serialize(Track(type, i, 1, 1.0f, static_cast<std::uint32_t>(i))));
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return ids.size() == kInstances;
    }));
    waitSet.Stop();
}

// A reader that keeps everything (taken as samples arrive) and ones with a bounded history (taken from
// Fast DDS when asked, reliable or best effort) each hand over at most what a take asks for, oldest
// first, and everything they hold when no limit is given, however many that is.
TEST_F(Exchange, ATakeHandsOverWhatItAsksForAndNoLimitMeansEverything)
{
    const auto readerQos = [](const char* history, const char* depth, const char* reliable = "RELIABLE_RELIABILITY_QOS") {
        XmlTree reliability{"reliability", {}, {}, {XmlTree{"kind", {}, reliable, {}}}};
        XmlTree kind{"history", {}, {}, {XmlTree{"kind", {}, history, {}}, XmlTree{"depth", {}, depth, {}}}};
        return XmlTree{"datareader_qos", {}, {}, {reliability, kind}};
    };
    auto writer = sender->CreatePublisher({}, "Pub")->CreateDataWriter(sender->CreateTopic("Tracks", "Demo::Track"),
                                                                      Profile(*provider, QosKind::DATAWRITER), "W");
    auto subscriber = receiver->CreateSubscriber({}, "Sub");
    auto topic = receiver->CreateTopic("Tracks", "Demo::Track");
    const std::vector<std::shared_ptr<DataReader>> readers = {
        subscriber->CreateDataReader(topic, readerQos("KEEP_ALL_HISTORY_QOS", "1"), "KeepAll"),
        subscriber->CreateDataReader(topic, readerQos("KEEP_LAST_HISTORY_QOS", "1000"), "KeepLast"),
        subscriber->CreateDataReader(topic, readerQos("KEEP_LAST_HISTORY_QOS", "1000", "BEST_EFFORT_RELIABILITY_QOS"),
                                     "BestEffort")};
    ASSERT_TRUE(Eventually([&] { return writer->MatchedReaders() == 3; }));

    constexpr std::size_t kWritten = 150;
    constexpr std::size_t kFirst = 40;
    for (std::size_t i = 0; i < kWritten; ++i) writer->Write(Serialize(Track(type, 7, 1, 1.0f, 2)));
    // Local delivery of a few small samples is long done by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader->Name());
        const auto first = reader->Take(kFirst);
        const auto rest = reader->Take();
        ASSERT_EQ(first.size(), kFirst);
        ASSERT_EQ(rest.size(), kWritten - kFirst);
        EXPECT_TRUE(reader->Take().empty());
        // Every sample once; within a take in the order received (a sample repaired after a loss comes
        // later than its sequence number says).
        std::set<std::int64_t> sequences;
        for (const auto* batch : {&first, &rest}) {
            std::pair<std::int64_t, std::uint32_t> previous{0, 0};
            for (const auto& s : *batch) {
                sequences.insert(s.info.publication_sequence_number.Value());
                const std::pair<std::int64_t, std::uint32_t> received{s.info.reception_timestamp.seconds,
                                                                      s.info.reception_timestamp.nanoseconds};
                EXPECT_GE(received, previous);
                previous = received;
            }
        }
        EXPECT_EQ(sequences.size(), kWritten);
        EXPECT_EQ(*sequences.begin(), 1);
        EXPECT_EQ(*sequences.rbegin(), static_cast<std::int64_t>(kWritten));
    }
}

TEST_F(Exchange, ContentFilterSelectsIsChangedAndAReaderIsRemovedAndAddedAgain)
{
    auto writer = sender->CreatePublisher()->CreateDataWriter(sender->CreateTopic("Tracks", "Demo::Track"),
                                                              Profile(*provider, QosKind::DATAWRITER), "W");
    auto subscriber = receiver->CreateSubscriber();
    auto topic = receiver->CreateTopic("Tracks", "Demo::Track");
    const auto readerQos = Profile(*provider, QosKind::DATAREADER);
    auto filtered = receiver->CreateContentFilteredTopic("TracksFilter", topic, "speed > %0 AND command.target LIKE 'target-%'", {"10"});
    auto reader = subscriber->CreateDataReader(filtered, readerQos, "Tracks_DR");

    auto ids = [&](std::size_t expected) {
        std::vector<std::int32_t> result;
        for (const auto& s : TakeAtLeast(*reader, expected)) result.push_back(FromCdrBuffer(type, s.data).GetInt32("id"));
        return result;
    };
    for (int id = 0; id < 4; ++id) writer->Write(Serialize(Track(type, id, 5, 6.0f * id, 1)));
    EXPECT_EQ(ids(2), (std::vector<std::int32_t>{2, 3}));

    filtered->SetExpression("id = 0 OR route[0].name = 'wp1' AND command.ticks > 150");
    EXPECT_EQ(filtered->Expression(), "id = 0 OR route[0].name = 'wp1' AND command.ticks > 150");
    writer->Write(Serialize(Track(type, 0, 5, 1.0f, 0)));
    writer->Write(Serialize(Track(type, 1, 1, 1.0f, 1)));  // ticks 100
    writer->Write(Serialize(Track(type, 2, 1, 1.0f, 1)));  // ticks 200
    EXPECT_EQ(ids(2), (std::vector<std::int32_t>{0, 2}));

    // A refused expression is a clear error and the filter in place stays.
    try {
        filtered->SetExpression("speed >");
        ADD_FAILURE() << "accepted";
    } catch (const TransportError& e) {
        EXPECT_STREQ(e.what(), "failed to change filter: invalid filter expression \"speed >\": operand expected at the end at position 8");
    }
    EXPECT_THROW(receiver->CreateContentFilteredTopic("Other", topic, "nosuch = 1"), SqlFilterError);

    filtered->SetExpression("1=1");
    writer->Write(Serialize(Track(type, 7, 1, 0.0f, 0)));
    EXPECT_EQ(ids(1), (std::vector<std::int32_t>{7}));
    filtered->SetExpression("id = 99");
    filtered->SetExpression("");
    writer->Write(Serialize(Track(type, 9, 1, 0.0f, 0)));
    EXPECT_EQ(ids(1), (std::vector<std::int32_t>{9}));

    EXPECT_THROW(
        {
            try {
                receiver->FindTopic("TracksFilter");
            } catch (const TransportError& e) {
                EXPECT_STREQ(e.what(), "TopicDescription 'TracksFilter' is not a Topic");
                throw;
            }
        },
        TransportError);
    EXPECT_THROW(receiver->FindContentFilteredTopic("Tracks"), TransportError);

    // Dropping the reader and its filtered topic deletes them: both can be created again.
    reader.reset();
    filtered.reset();
    EXPECT_EQ(receiver->LookupTopicDescription("TracksFilter"), nullptr);
    filtered = receiver->CreateContentFilteredTopic("TracksFilter", receiver->FindTopic("Tracks"), "");
    reader = subscriber->CreateDataReader(filtered, readerQos, "Tracks_DR");
    // Transient local: the new reader gets what the writer still holds.
    EXPECT_GE(TakeAtLeast(*reader, 8).size(), 8u);
}

TEST_F(Exchange, OurWriterIsDiscoveredWithTopicAndTypeAndNotByItsOwnParticipant)
{
    // The discovery queue is served by a one-thread wait set, as the engine's built-in topics worker does.
    AsyncWaitSet builtinTopics("BuiltinTopicsWorker", 1);
    std::mutex mutex;
    std::vector<DiscoveredPublication> seen;
    receiver->Publications()->DataAvailableCondition()->SetHandler([&] {
        auto batch = receiver->Publications()->Take();
        std::lock_guard lock(mutex);
        for (auto& p : batch) seen.push_back(std::move(p));
    });
    builtinTopics.Attach(receiver->Publications()->DataAvailableCondition());
    builtinTopics.Start();
    auto writer = sender->CreatePublisher()->CreateDataWriter(sender->CreateTopic("Tracks", "Demo::Track"), {}, "W");
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(mutex);
        return !seen.empty();
    }));
    builtinTopics.Stop();
    builtinTopics.Detach(*receiver->Publications()->DataAvailableCondition());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].info.valid_data);
    EXPECT_EQ(seen[0].data.topic_name, "Tracks");
    EXPECT_EQ(seen[0].data.type_name, "Demo::Track");
    EXPECT_EQ(seen[0].data.guid, writer->WriterGuid());
    EXPECT_TRUE(seen[0].data.keyed);
    EXPECT_EQ(seen[0].data.entity_name, "");
    EXPECT_EQ(seen[0].data.vendorId, kVendorEclipse);
    EXPECT_TRUE(sender->Publications()->Take().empty());

    writer.reset();
    std::vector<DiscoveredPublication> gone;
    ASSERT_TRUE(Eventually([&] {
        for (auto& p : receiver->Publications()->Take()) gone.push_back(std::move(p));
        return !gone.empty();
    }));
    EXPECT_FALSE(gone[0].info.valid_data);
    EXPECT_EQ(gone[0].data.topic_name, "Tracks");
}

// Participants made on several threads while others announce themselves: each records its own vendor
// and the ones it discovers, which the middleware learns on its own threads as soon as the participant exists.
TEST_F(Exchange, ParticipantsCreatedWhileDiscoveryRunsKnowTheirOwnVendorAndTheOthers)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 2;
    std::vector<std::future<std::vector<std::shared_ptr<Participant>>>> makers;
    for (int t = 0; t < kThreads; ++t)
        makers.push_back(std::async(std::launch::async, [t] {
            std::vector<std::shared_ptr<Participant>> made;
            for (int i = 0; i < kEach; ++i)
                made.push_back(Participant::Create(21, {}, "Late" + std::to_string(t) + "_" + std::to_string(i)));
            return made;
        }));
    std::vector<std::shared_ptr<Participant>> late;
    for (auto& m : makers)
        for (auto& p : m.get()) late.push_back(std::move(p));
    ASSERT_EQ(late.size(), static_cast<std::size_t>(kThreads * kEach));
    for (const auto& p : late) {
        EXPECT_EQ(p->VendorOf(p->ParticipantGuid()), kVendorEclipse) << p->Name();
        EXPECT_TRUE(Eventually([&] { return p->VendorOf(sender->ParticipantGuid()) == kVendorEclipse; })) << p->Name();
        EXPECT_TRUE(Eventually([&] { return receiver->VendorOf(p->ParticipantGuid()) == kVendorEclipse; })) << p->Name();
    }
    // A participant that left is forgotten by the others.
    const auto gone = late.back()->ParticipantGuid();
    late.pop_back();
    EXPECT_TRUE(Eventually([&] { return receiver->VendorOf(gone) == 0; }));
}

TEST_F(Exchange, EntitiesOfAClosedParticipantRefuseWork)
{
    auto writer = sender->CreatePublisher()->CreateDataWriter(sender->CreateTopic("Tracks", "Demo::Track"), {}, "W");
    sender->Close();
    sender->Close();
    EXPECT_TRUE(sender->IsClosed());
    try {
        writer->Write(Serialize(Track(type, 1, 1, 1.0f, 0)));
        ADD_FAILURE() << "written";
    } catch (const AlreadyClosedError& e) {
        EXPECT_STREQ(e.what(), "already closed");
    }
    EXPECT_THROW(sender->CreateTopic("Other", "Demo::Track"), AlreadyClosedError);
    writer.reset();  // deleting after close does nothing
}

}  // namespace
}  // namespace mw

namespace mw {
namespace {

// A dispose arrives as a sample without data; the key members come from the instance's last sample.
TEST_F(Exchange, ADisposeCarriesTheKeyOfItsInstance)
{
    auto writer = sender->CreatePublisher()->CreateDataWriter(sender->CreateTopic("Tracks", "Demo::Track"),
                                                              Profile(*provider, QosKind::DATAWRITER), "W");
    auto reader = receiver->CreateSubscriber()->CreateDataReader(receiver->CreateTopic("Tracks", "Demo::Track"),
                                                                 Profile(*provider, QosKind::DATAREADER), "R");
    writer->Write(Serialize(Track(type, 7, 5, 1.0f, 1)));
    writer->Write(Serialize(Track(type, 8, 5, 2.0f, 1)));
    ASSERT_EQ(TakeAtLeast(*reader, 2).size(), 2u);
    writer->Dispose(Serialize(Track(type, 7, 1, 0.0f, 0)));
    const auto samples = TakeAtLeast(*reader, 1);
    ASSERT_EQ(samples.size(), 1u);
    const auto& disposed = samples[0];
    EXPECT_FALSE(disposed.info.valid_data);
    EXPECT_EQ(disposed.info.instance_state, NOT_ALIVE_DISPOSED);
    EXPECT_TRUE(disposed.data.empty());
    DynamicData holder(type);
    ASSERT_TRUE(FillKeyMembers(disposed.keySource, WideCharSizeOf(disposed.vendorId), holder));
    EXPECT_EQ(holder.GetInt32("id"), 7);
    EXPECT_EQ(holder.GetFloat32("speed"), 0.0f);  // not a key member: left at its default
    EXPECT_FALSE(FillKeyMembers({}, 2, holder));
}

}  // namespace
}  // namespace mw
