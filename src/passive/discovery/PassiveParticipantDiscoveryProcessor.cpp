/*
 * Turns Data(p) participant announcements into database entries and ParticipantDiscovery samples.
 * Operation takes one message from the participant queue and calls Learn, which reads it with Read
 * unless a reading is handed in, and passes readable ones to Process. Read recognises a
 * participant that has gone, keyed by its key hash, by the PID_PARTICIPANT_GUID of its serialized
 * key or else by the sender itself. Otherwise it parses the parameter list into a record and key.
 * Process forgets a departed participant, or inserts the record and delivers its sample with the
 * record's domain id.
 */
#include "passive/discovery/PassiveParticipantDiscoveryProcessor.h"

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

namespace {

// Standard parameter ids, plus two from the vendor range (0x800F and 0x8000) that are read only
// for the vendors DefinesVendorParameters accepts.
constexpr std::uint16_t kDomainId = 0x000F;
constexpr std::uint16_t kVendorDomainId = 0x800F;
constexpr std::uint16_t kProtocolVersion = 0x0015;
constexpr std::uint16_t kParticipantGuid = 0x0050;
constexpr std::uint16_t kEntityName = 0x0062;
constexpr std::uint16_t kProductVersion = 0x8000;

// Logs a parameter of the wrong length with the value the record keeps instead; e.g. a 2-byte
// PID_DOMAIN_ID read first logs "not equal to 4 bytes. Setting by default to 0".
void WrongLength(const char* parameter, const char* expected, const std::string& current) {
    VT_LOG(Velorin::error, std::string("Dissected a Data(p) message with ") + parameter + " not equal to " + expected +
                               " bytes. Setting by default to " + current);
}

}  // namespace

// Unlike endpoint discovery, this processor takes no worker pool or load, since it creates no
// user-data processors.
PassiveParticipantDiscoveryProcessor::PassiveParticipantDiscoveryProcessor(
    SampleSink sink, std::shared_ptr<InternalEngineConfiguration> engineConfiguration, std::shared_ptr<EngineDB> db)
    : DataProcessor("ParticipantDiscoveryType",
                    engineConfiguration->engineDDSConfig->GetDynamicType("ParticipantDiscoveryType"), std::move(sink),
                    engineConfiguration, std::move(db)) {}

PassiveParticipantDiscoveryProcessor::~PassiveParticipantDiscoveryProcessor() {
    VT_LOG(Velorin::debug, "PassiveParticipantDiscoveryProcessor::~PassiveParticipantDiscoveryProcessor");
}

void PassiveParticipantDiscoveryProcessor::Init(std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> queue) {
    VT_LOG(Velorin::debug, "PassiveParticipantDiscoveryProcessor::Init");
    participantQueue = std::move(queue);
}

void PassiveParticipantDiscoveryProcessor::DeliverOn(std::shared_ptr<SampleDeliveries> samples) {
    deliveries = std::move(samples);
}

void PassiveParticipantDiscoveryProcessor::Terminate() {
    VT_LOG(Velorin::debug, "PassiveParticipantDiscoveryProcessor::Terminate");
    participantQueue.reset();
}

void PassiveParticipantDiscoveryProcessor::Operation() {
    if (const auto message = NextAnnouncement(participantQueue, "PassiveParticipantDiscoveryProcessor::Operation"
                                                       "No message in ParticipantDiscoveryMessageQueue (in shutdown process)"))
        Learn(message);
}

void PassiveParticipantDiscoveryProcessor::Learn(const std::shared_ptr<RTPSDataSubMessage>& message,
                                                 std::optional<ReadAnnouncement> read) {
    try {
        // A reading handed in is not redone. An empty record (no data, or a failed parse) is
        // dropped without a sample.
        if (!read) read = Read(*message);
        if (read->record) Process(message, *read);
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, "Exception in PassiveParticipantDiscoveryProcessor: " + EscapedRemoteName(e.what()));
    }
}

ReadAnnouncement PassiveParticipantDiscoveryProcessor::Read(const RTPSDataSubMessage& message) const {
    const RTPSMessageHeader& rtps = *message.rtpsHeader;
    const RTPSUserDataMessageHeader& header = *message.header;
    VT_LOG(Velorin::debug, "Processing a Data(p) RTPS message #" +
                               std::to_string(static_cast<std::uint64_t>(header.sequenceNumber)) +
                               " from Participant GUID 0x" + rtps.GuidPrefixText() + header.writerIdText);
    // A participant that leaves usually says so itself, so its key defaults to the sender's.
    const RTPSGuidKey sender{kParticipantEntityId, rtps.instanceId, rtps.appId, rtps.hostId};
    // Whatever key DisposedEntity found passes through ParticipantOf, so ForgetParticipant is
    // always handed a participant key.
    if (const auto gone = discovery::DisposedEntity(message, kParticipantGuid, sender))
        return discovery::GoneAnnouncement<PassiveParticipantDiscoveryRecord>(message, ParticipantOf(*gone));
    if (!header.dataFlag) return {};
    auto record = memory::MakeRecycled<PassiveParticipantDiscoveryRecord>(message);
    // Entity id 0 until ParseParameterList finds PID_PARTICIPANT_GUID; without one, record->guid
    // stays empty and the record is still inserted.
    RTPSGuidKey key{0, rtps.instanceId, rtps.appId, rtps.hostId};
    try {
        ParseParameterList(parameter_list::BehindEncapsulation(message.SerializedData()), message, *record, key);
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error,
               "Error parsing participant discovery information (message is probably corrupted). ParticipantGUID = " +
                   rtps.GuidPrefixText() + "srcIP + packetID = " + message.ipHeader->src_ip +
                   std::to_string(message.ipHeader->identification) + ". error: " + EscapedRemoteName(e.what()));
        return {};
    }
    return {std::move(record), key};
}

void PassiveParticipantDiscoveryProcessor::Process(const std::shared_ptr<RTPSDataSubMessage>& message,
                                                   const ReadAnnouncement& read) {
    // Made by Read of this processor.
    const auto record = std::static_pointer_cast<PassiveParticipantDiscoveryRecord>(read.record);
    auto& database = static_cast<PassiveEngineDB&>(*engineDB);
    const CaptureNumber capture = CaptureOf(message->packetHeader);
    if (read.gone) {
        // A departure only updates the database; no sample is delivered for it.
        database.ForgetParticipant(read.key, record->guid, capture);
        return;
    }
    // Unlike writers, participants are inserted with no check that guid or name was found.
    database.InsertParticipantDiscoveryRecord(record, read.key, capture);

    // The closure keeps its own shared pointers to the message and the record. record->domainId is
    // read only when the sample is made.
    Deliver(
        deliveries,
        [this, message, record] {
            DeliverPassiveSample(*this, message, record, "ParticipantDiscovery", record->domainId,
                                 DissectedSample::kDiscoveryData, [&](const std::shared_ptr<DDSSample>& sample) {
                                     FeedOutputterByRecord(*sample, *record);
                                     return true;
                                 });
        },
        "Exception in PassiveParticipantDiscoveryProcessor: ");
}

void PassiveParticipantDiscoveryProcessor::ParseParameterList(std::span<const std::uint8_t> list,
                                                              const RTPSUserDataMessage& message,
                                                              PassiveParticipantDiscoveryRecord& record,
                                                              RTPSGuidKey& key) const {
    const bool bigEndian = message.header->bigEndian;
    // Ids from 0x8000 on are skipped for every vendor other than 0x0101 and 0x010A.
    const bool vendorParameters = parameter_list::DefinesVendorParameters(message.rtpsHeader->vendorId);
    parameter_list::Walk(list, bigEndian, [&](const parameter_list::Parameter& parameter) {
        const auto& value = parameter.value;
        switch (parameter.id) {
        // The vendor domain id falls through to the standard handling, so whichever of the two
        // comes later in the list wins.
        case kVendorDomainId:
            if (!vendorParameters) break;
            [[fallthrough]];
        case kDomainId:
            if (value.size() != 4) {
                WrongLength("PID_DOMAIN_ID", "4", std::to_string(record.domainId));
            } else {
                // Read in the sub-message's byte order; e.g. bytes 00 00 00 07 read big-endian
                // give domain 7.
                record.domainId = static_cast<std::int32_t>(parameter_list::Word(value, bigEndian));
            }
            break;
        case kProtocolVersion:
            if (value.size() != 4) {
                WrongLength("PID_PROTOCOL_VERSION", "4", record.protocolVersionText);
            } else {
                // The value must be 4 bytes long, but only the first two (major, minor) are kept;
                // e.g. 02 03 00 00 gives "2.3".
                record.protocolVersion = {value[0], value[1]};
                record.protocolVersionText = std::to_string(value[0]) + "." + std::to_string(value[1]);
            }
            break;
        case kParticipantGuid:
            // A GUID of the wrong length leaves key.entityId, entityId and guid as they were.
            if (value.size() != 16) {
                WrongLength("PID_PARTICIPANT_GUID", "16", record.entityId);
            } else {
                // Only bytes 12 to 15 become the entity id; the prefix of guid comes from the
                // sender's RTPS header.
                key.entityId = parameter_list::EntityIdOfGuid(value);
                record.entityId = BytesToHexString(value.data() + 12, 4);
                record.guid = message.rtpsHeader->GuidPrefixText() + record.entityId;
            }
            break;
        case kEntityName: record.entityName = parameter_list::StringValue(value); break;
        case kProductVersion:
            if (!vendorParameters) break;
            if (value.size() != 4) {
                WrongLength("PID_PRODUCT_VERSION", "4", record.productVersionText);
            } else {
                record.productVersion = {value[0], value[1], value[2], value[3]};
                record.productVersionText = std::to_string(value[0]) + "." + std::to_string(value[1]) + "." +
                                            std::to_string(value[2]) + "." + std::to_string(value[3]);
            }
            break;
        default: break;
        }
    });
}

void PassiveParticipantDiscoveryProcessor::FeedOutputterByRecord(DDSSample& sample,
                                                                 const PassiveParticipantDiscoveryRecord& record) const {
    VT_LOG(Velorin::trace, "PassiveParticipantDiscoveryProcessor::FeedOutputterByRecord");
    Outputter& out = sample.outputter;
    out.ClearScratch();
    const std::string group = "SampleData";
    // Each field is fed with its text form as well; for domain_id that text is the decimal of the
    // number.
    out.FeedField(group, "domain_id", record.domainId, std::optional<std::string>(std::to_string(record.domainId)));
    out.FeedField(group, "entity_name", record.entityName, std::optional<std::string>(record.entityName));
    const std::string guid = "0x" + record.guid;
    out.FeedField(group, "entity_guid", guid, std::optional<std::string>(guid));
    out.FeedField(group, "product_version", record.productVersionText,
                  std::optional<std::string>(record.productVersionText));
    out.FeedField(group, "protocol_version", record.protocolVersionText,
                  std::optional<std::string>(record.protocolVersionText));
    out.PlaceScratch({"SampleData"});
}
