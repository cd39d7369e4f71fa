/*
 * Turns Data(w) and Data(r) discovery announcements into database entries and discovery samples.
 * Operation takes one message from the endpoint queue and hands it to Learn, which reads it (or
 * uses a reading done earlier) and passes a readable one to Process. Process forgets a writer that
 * has gone and records a new writer through RecordWriter, which also creates the user-data
 * processor of its type when that type is first seen. It then hands the sample to the delivery
 * path, tagged with the domain of the writer's participant when the database knows it. Readers are
 * delivered as samples but never recorded.
 */
#include "passive/discovery/PassiveEndpointDiscoveryProcessor.h"

#include <stdexcept>
#include <string>

#include "config/EngineDDSConfig.h"
#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "core/log/RemoteNames.h"
#include "core/memory/RecyclingAllocator.h"
#include "dissection/SampleRecords.h"
#include "passive/db/PassiveEngineDB.h"
#include "passive/discovery/DisposedEntity.h"
#include "passive/discovery/ParameterList.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"
#include "passive/discovery/PassiveSampleDelivery.h"
#include "passive/userdata/PassiveUserDataProcessor.h"
#include "passive/wire/RtpsSubmessages.h"

namespace {

// Parameter ids of the topic name, the type name and the endpoint GUID in a Data(w) or Data(r)
// parameter list.
constexpr std::uint16_t kTopicName = 0x0005;
constexpr std::uint16_t kTypeName = 0x0007;
constexpr std::uint16_t kEndpointGuid = 0x005A;
using rtps::kPublicationsWriter;
using rtps::kSubscriptionsWriter;

}  // namespace

// The processor's own dynamic type is looked up under the fixed name EndpointDiscoveryType. pool
// and load are only passed on to the user-data processors that RecordWriter creates.
PassiveEndpointDiscoveryProcessor::PassiveEndpointDiscoveryProcessor(
    std::shared_ptr<boost::asio::thread_pool> workerPool, SampleSink sink,
    std::shared_ptr<InternalEngineConfiguration> engineConfiguration, std::shared_ptr<EngineDB> db,
    std::shared_ptr<PipelineLoad> pipelineLoad)
    : DataProcessor("EndpointDiscoveryType",
                    engineConfiguration->engineDDSConfig->GetDynamicType("EndpointDiscoveryType"), std::move(sink),
                    engineConfiguration, std::move(db)),
      pool(std::move(workerPool)),
      load(std::move(pipelineLoad)) {}

PassiveEndpointDiscoveryProcessor::~PassiveEndpointDiscoveryProcessor() {
    VT_LOG(Velorin::debug, "PassiveEndpointDiscoveryProcessor::~PassiveEndpointDiscoveryProcessor");
}

void PassiveEndpointDiscoveryProcessor::Init(std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> queue) {
    VT_LOG(Velorin::debug, "PassiveEndpointDiscoveryProcessor::Init");
    // The queue is held weakly, so the processor does not keep it alive.
    endpointQueue = std::move(queue);
}

void PassiveEndpointDiscoveryProcessor::DeliverOn(std::shared_ptr<SampleDeliveries> samples) {
    deliveries = std::move(samples);
}

void PassiveEndpointDiscoveryProcessor::Terminate() {
    VT_LOG(Velorin::debug, "PassiveEndpointDiscoveryProcessor::Terminate");
    endpointQueue.reset();
}

void PassiveEndpointDiscoveryProcessor::Operation() {
    // A message is learnt only when NextAnnouncement yields one; an empty result ends this
    // Operation without work.
    if (const auto message = NextAnnouncement(endpointQueue, "PassiveEndpointDiscoveryProcessor::Operation"
                                                       "No message in EndPointDiscoveryMessageQueue (in shutdown process)"))
        Learn(message);
}

void PassiveEndpointDiscoveryProcessor::Learn(const std::shared_ptr<RTPSDataSubMessage>& message,
                                              std::optional<ReadAnnouncement> read) {
    // Every exception from reading or processing is caught and logged here, which is what lets
    // Operation and Learn never raise.
    try {
        VT_LOG(Velorin::debug, "PassiveEndpointDiscoveryProcessor::Operation");
        // A reading handed in by the caller is used as it is. Read answers an empty record when
        // the message is no disposal and has no data, or when parsing failed, and such a message
        // is dropped here without a sample.
        if (!read) read = Read(*message);
        if (read->record) Process(message, *read);
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, "Exception in PassiveEndpointDiscoveryProcessor: " + EscapedRemoteName(e.what()));
    }
}

ReadAnnouncement PassiveEndpointDiscoveryProcessor::Read(const RTPSDataSubMessage& message) const {
    const RTPSMessageHeader& rtps = *message.rtpsHeader;
    const RTPSUserDataMessageHeader& header = *message.header;
    // reader is true only for the subscriptions writer; it picks the letter in the log and the _DR
    // or _DW suffix of the entity name.
    const bool reader = header.writerId == kSubscriptionsWriter;
    VT_LOG(Velorin::debug, std::string("Processing a Data(") + (reader ? "r" : "w") + ") RTPS message #" +
                               std::to_string(static_cast<std::uint64_t>(header.sequenceNumber)) + " from GUID 0x" +
                               rtps.GuidPrefixText() + header.writerIdText);
    // The disposal check comes before the data flag because such a DATA may carry only inline QoS
    // or a key. No fallback is given, so a disposal that names no endpoint falls through to the
    // ordinary reading below.
    if (const auto gone = discovery::DisposedEntity(message, kEndpointGuid))
        return discovery::GoneAnnouncement<PassiveEndPointDiscoveryRecord>(message, *gone);
    // Without serialized data there is nothing to parse, and the empty record makes Learn drop the
    // message.
    if (!header.dataFlag) return {};
    auto record = memory::MakeRecycled<PassiveEndPointDiscoveryRecord>(message);
    // The key starts from the sender's GUID prefix with entity id 0. When no PID_ENDPOINT_GUID
    // follows, the entity id stays 0 and record->guid stays empty, which RecordWriter refuses.
    RTPSGuidKey key{0, rtps.instanceId, rtps.appId, rtps.hostId};
    try {
        ParseMessage(parameter_list::BehindEncapsulation(message.SerializedData()), message, *record, key);
        // E.g. topic "Chatter" from the subscriptions writer gives "Chatter_DR"; an empty topic
        // gives the suffix alone.
        record->entityName = record->topicName + (reader ? "_DR" : "_DW");
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, "Error parsing endpoint discovery information (message is probably corrupted). Topic = " +
                                   EscapedRemoteName(record->topicName) + "srcIP + packetID = " +
                                   message.ipHeader->src_ip + std::to_string(message.ipHeader->identification) +
                                   "error: " + EscapedRemoteName(e.what()));
        return {};
    }
    // gone keeps its default false, so Process treats this as an ordinary announcement.
    return {std::move(record), key};
}

void PassiveEndpointDiscoveryProcessor::Process(const std::shared_ptr<RTPSDataSubMessage>& message,
                                                const ReadAnnouncement& read) {
    const RTPSUserDataMessageHeader& header = *message->header;
    // Made by Read of this processor.
    const auto record = std::static_pointer_cast<PassiveEndPointDiscoveryRecord>(read.record);
    const RTPSGuidKey& key = read.key;
    // The capture number goes with each database change below, both for forgetting a writer and
    // for recording one.
    const CaptureNumber capture = CaptureOf(message->packetHeader);
    // A departure never becomes a sample: both branches return before Deliver, and a departed
    // reader changes nothing.
    if (read.gone) {
        // Readers are not recorded; a writer that has gone is forgotten.
        if (header.writerId == kPublicationsWriter)
            static_cast<PassiveEngineDB&>(*engineDB).ForgetWriter(key, record->guid, capture);
        return;
    }
    if (header.writerId == kPublicationsWriter) {
        // A refused writer gets no sample. Sightings are told apart by GUID, type and topic, so a
        // writer refused again with the same type and topic logs only at debug, while a new type
        // or topic counts as a first sighting at error. Once kRefusedWritersReported are held, the
        // line notes that no more are reported.
        if (const auto refusal = RecordWriter(record, key, capture)) {
            const auto sighting = refusedWriters.See({key, record->typeName, record->topicName});
            const bool first = sighting == decltype(refusedWriters)::Sighting::kFirst;
            VT_LOG(first ? Velorin::error : Velorin::debug,
                   "Exception in PassiveEndpointDiscoveryProcessor: " + EscapedRemoteName(*refusal) +
                       (sighting == decltype(refusedWriters)::Sighting::kFull
                            ? " (" + std::to_string(kRefusedWritersReported) +
                                  " refused writers were reported; no more are)"
                            : std::string()));
            return;
        }
    }

    // The domain is optional: an endpoint whose participant is not in the database yet (e.g. a
    // Data(w) seen before its Data(p)) is delivered without one.
    auto& database = static_cast<PassiveEngineDB&>(*engineDB);
    std::optional<std::int32_t> domain;
    if (const auto participant = database.FindParticipant(ParticipantOf(key)))
        domain = participant->domainId;

    const char* topic =
        header.writerId == kPublicationsWriter ? "DataWriterEndpointDiscovery" : "DataReaderEndpointDiscovery";
    // The closure holds its own shared pointers to the message and the record, so both outlive
    // this call when the sample is made on another thread. topic points at a string literal, so it
    // stays valid. this is captured too, which is why the processor must outlive the delivery
    // threads.
    Deliver(
        deliveries,
        [this, message, record, topic, domain] {
            DeliverPassiveSample(*this, message, record, topic, domain, DissectedSample::kDiscoveryData,
                                 [&](const std::shared_ptr<DDSSample>& sample) {
                                     FeedOutputterByRecord(*sample, *record);
                                     return true;
                                 });
        },
        "Exception in PassiveEndpointDiscoveryProcessor: ");
}

void PassiveEndpointDiscoveryProcessor::ParseMessage(std::span<const std::uint8_t> list,
                                                     const RTPSUserDataMessage& message,
                                                     PassiveEndPointDiscoveryRecord& record, RTPSGuidKey& key) const {
    VT_LOG(Velorin::trace, "PassiveEndpointDiscoveryProcessor::ParseMessage");
    parameter_list::Walk(list, message.header->bigEndian, [&](const parameter_list::Parameter& parameter) {
        // Unknown ids are skipped, and because each case assigns, a repeated parameter overwrites
        // the value of an earlier one.
        switch (parameter.id) {
        case kTopicName: record.topicName = parameter_list::StringValue(parameter.value); break;
        case kTypeName: record.typeName = parameter_list::StringValue(parameter.value); break;
        case kEndpointGuid:
            // A GUID of the wrong length leaves entityId, guid and key.entityId as they were. The
            // log shows entityId as it stands, which is empty unless an earlier PID_ENDPOINT_GUID
            // set it.
            if (parameter.value.size() != 16) {
                VT_LOG(Velorin::error, "Dissected a Data(w)/(r) message with PID_ENDPOINT_GUID not equal to 16 bytes. "
                                       "Setting by default to " +
                                           record.entityId);
            } else {
                // Only bytes 12 to 15 of the GUID are used, because the prefix in guid comes from
                // the RTPS header of the sender. E.g. value bytes 12 to 15 of 00 00 12 03 give
                // entityId "00001203" and key.entityId 0x00001203.
                key.entityId = parameter_list::EntityIdOfGuid(parameter.value);
                record.entityId = BytesToHexString(parameter.value.data() + 12, 4);
                record.guid = message.rtpsHeader->GuidPrefixText() + record.entityId;
            }
            break;
        default: break;
        }
    });
}

void PassiveEndpointDiscoveryProcessor::CreatePassiveUserDataProcessor(
    const std::shared_ptr<PassiveEndPointDiscoveryRecord>& record, const RTPSGuidKey& key) {
    // The raising form passes no capture, so the default kNoCapture is what gets recorded.
    if (const auto refusal = RecordWriter(record, key)) throw std::runtime_error(*refusal);
}

std::optional<std::string> PassiveEndpointDiscoveryProcessor::RecordWriter(
    const std::shared_ptr<PassiveEndPointDiscoveryRecord>& record, const RTPSGuidKey& key, CaptureNumber capture) {
    VT_LOG(Velorin::trace, "PassiveEndpointDiscoveryProcessor::CreatePassiveUserDataProcessor");
    static const std::string kMissing =
        "Cannot find minimal required information (TopicName / TypeName / EntityID) in Data(w) message. Ignoring entity.";
    // All three are needed: the type picks the user-data processor, the topic goes into the entry,
    // and guid names the writer. E.g. a Data(w) without PID_ENDPOINT_GUID keeps guid empty and is
    // refused here.
    if (record->topicName.empty() || record->typeName.empty() || record->guid.empty()) return kMissing;
    auto& database = static_cast<PassiveEngineDB&>(*engineDB);
    const std::string& recordType = record->typeName;
    // One user-data processor serves every writer of a type. It is created for the first writer of
    // that type and found for later ones, e.g. a second writer of the same type on another topic
    // reuses it.
    if (!database.FindUserDataProcessor(recordType)) {
        std::string whyMissing;
        const mw::DynamicTypePtr type = configuration->engineDDSConfig->FindDynamicType(recordType, &whyMissing);
        // The refusal is the reason FindDynamicType gave; nothing is created or inserted for this
        // writer.
        if (!type) return whyMissing;
        // On a pool of several threads the type's runs drain its queue, as many at once as there
        // are threads, so that routing does not wake a worker for every sample.
        const auto threads = static_cast<std::size_t>(configuration->threadPoolSize);
        try {
            // A pool of one thread (or a threadPoolSize of 0) passes 0; e.g. threadPoolSize 4
            // passes 4.
            database.InsertPassiveUserDataProcessor(PassiveUserDataProcessor::Create(
                recordType, type, pool, sampleSink, configuration, engineDB, load, threads > 1 ? threads : 0));
        } catch (const std::exception& e) {
            // A failed creation refuses the writer instead of raising, and the writer is not
            // inserted.
            return "Error in InsertPassiveUserDataProcessor for TypeName = " + recordType + " on Topic " +
                   record->topicName + ". Ignoring entity. Error = " + e.what();
        }
        VT_LOG(Velorin::info, "Inserted a new passiveUserDataProcessor to DB for Type " + EscapedRemoteName(recordType));
    } else {
        VT_LOG(Velorin::debug, "PassiveUserDataProcessor already exists for type " + EscapedRemoteName(recordType));
    }
    // Writers announce themselves again and again (repairs, a peer that joins later): only a
    // writer that is new or changes its topic or type is news at the default verbosity.
    const auto previous = database.FindWriter(key);
    const bool unchanged =
        previous && previous->typeName == recordType && previous->topicName == record->topicName;
    const auto severity = unchanged ? Velorin::debug : Velorin::info;
    // An existing mapping is always replaced; only the severity of the log depends on whether the
    // type or the topic changed.
    if (previous) {
        VT_LOG(severity, "Replacing DW Endpoint Discovery mapping for DW GUID 0x" + previous->guid + " from Type" +
                             EscapedRemoteName(previous->typeName) + " on Topic " +
                             EscapedRemoteName(previous->topicName) + " to type Type" + EscapedRemoteName(recordType) +
                             " on Topic " + EscapedRemoteName(record->topicName));
    }
    // Insertion runs even for an unchanged writer, so the database keeps the latest record and
    // capture for the key.
    database.InsertEndpointDiscoveryRecord(record, key, capture);
    VT_LOG(severity, "Inserted a DW entry from Writer GUID 0x" + record->guid + " to DB for Type " +
                         EscapedRemoteName(recordType) + " on Topic " + EscapedRemoteName(record->topicName));
    return std::nullopt;
}

void PassiveEndpointDiscoveryProcessor::FeedOutputterByRecord(DDSSample& sample,
                                                              const PassiveEndPointDiscoveryRecord& record) const {
    VT_LOG(Velorin::trace, "PassiveEndpointDiscoveryProcessor::FeedOutputterByRecord");
    Outputter& out = sample.outputter;
    out.ClearScratch();
    const std::string group = "SampleData";
    // The record keeps bare hexadecimal digits; only the fed field gets the 0x prefix.
    const std::string guid = "0x" + record.guid;
    out.FeedField(group, "entity_name", record.entityName, std::optional<std::string>(record.entityName));
    out.FeedField(group, "entity_guid", guid, std::optional<std::string>(guid));
    out.FeedField(group, "topic_name", record.topicName, std::optional<std::string>(record.topicName));
    out.FeedField(group, "type_name", record.typeName, std::optional<std::string>(record.typeName));
    out.PlaceScratch({"SampleData"});
}
