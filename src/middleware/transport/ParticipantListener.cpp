/*
 * Turns the Fast DDS discovery callbacks into this participant's records. Participant discovery
 * keeps a vendor id per GUID prefix under vendorMutex, and writer discovery reads that map, so a
 * writer whose participant has not been seen gets whatever VendorOf returns for an unknown prefix.
 * Each discovered or removed remote writer updates the key, sample-bound and numbering trackers
 * and is queued on core_.publications as a synthesized sample. Reader discovery only tells the
 * representation refusals whether each remote reader accepts XCDR1. Entities of this participant
 * are skipped by comparing GUID prefixes, and every callback logs any std::exception instead of
 * letting it escape.
 */
#include "middleware/transport/ParticipantListener.h"

#include <algorithm>
#include <cstring>

#include "core/log/EngineLog.h"
#include "middleware/transport/ParticipantCore.h"
#include "middleware/transport/SampleInfoConversion.h"

namespace mw {

namespace rtps = eprosima::fastrtps::rtps;

namespace {

// Copies the 12-byte RTPS GUID prefix into the array that keys the vendor map.
std::array<std::uint8_t, 12> PrefixOf(const rtps::GuidPrefix_t& prefix)
{
    std::array<std::uint8_t, 12> bytes{};
    std::memcpy(bytes.data(), prefix.value, bytes.size());
    return bytes;
}

// The 16-byte GUID is the 12 prefix bytes followed by the 4 entity-id bytes.
Guid GuidBytes(const rtps::GUID_t& guid)
{
    Guid bytes{};
    std::memcpy(bytes.data(), guid.guidPrefix.value, 12);
    std::memcpy(bytes.data() + 12, guid.entityId.value, 4);
    return bytes;
}


// Durability is the Fast DDS enum value cast to int, so its numbering follows Fast DDS's
// durability kinds.
PublicationQos QosOf(const eprosima::fastdds::dds::WriterQos& q)
{
    PublicationQos qos;
    qos.reliable = q.m_reliability.kind == eprosima::fastdds::dds::RELIABLE_RELIABILITY_QOS;
    qos.durability = static_cast<int>(q.m_durability.kind);
    qos.exclusiveOwnership = q.m_ownership.kind == eprosima::fastdds::dds::EXCLUSIVE_OWNERSHIP_QOS;
    qos.ownershipStrength = static_cast<std::int32_t>(q.m_ownershipStrength.value);
    for (const auto& name : q.m_partition.names()) qos.partitions.push_back(name);
    return qos;
}

}  // namespace

void ParticipantListener::on_participant_discovery(eprosima::fastdds::dds::DomainParticipant*,
                                                   rtps::ParticipantDiscoveryInfo&& info)
{
    try {
        const auto prefix = PrefixOf(info.info.m_guid.guidPrefix);
        // The two vendor bytes are read big-endian: bytes {0x01, 0x02} give 0x0102.
        const std::uint16_t vendor =
            static_cast<std::uint16_t>((info.info.m_VendorId[0] << 8) | info.info.m_VendorId[1]);
        std::lock_guard lock(core_.vendorMutex);
        // Removed or dropped participants lose their entry; any other status adds or overwrites
        // it.
        if (info.status == rtps::ParticipantDiscoveryInfo::REMOVED_PARTICIPANT ||
            info.status == rtps::ParticipantDiscoveryInfo::DROPPED_PARTICIPANT)
            core_.vendors.erase(prefix);
        else
            core_.vendors[prefix] = vendor;
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, std::string("ParticipantListener::on_participant_discovery: ") + e.what());
    }
}

void ParticipantListener::on_publisher_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                                                 rtps::WriterDiscoveryInfo&& info)
{
    try {
        const auto& writer = info.info;
        // Fast DDS reports this participant's own writers too.
        if (participant && writer.guid().guidPrefix == participant->guid().guidPrefix) return;
        DiscoveredPublication publication;
        publication.data.guid = GuidBytes(writer.guid());
        publication.data.topic_name = writer.topicName().to_string();
        publication.data.type_name = writer.typeName().to_string();
        publication.data.keyed = writer.topicKind() == rtps::WITH_KEY;
        publication.data.qos = QosOf(writer.m_qos);
        publication.data.vendorId = core_.VendorOf(PrefixOf(writer.guid().guidPrefix));
        auto& sampleInfo = publication.info;
        // A removal becomes an invalid-data sample in the NOT_ALIVE_DISPOSED state. Both the
        // instance handle and the publication handle are the writer GUID, so a writer's
        // announcement and its removal fall in the same instance.
        sampleInfo.valid_data = info.status != rtps::WriterDiscoveryInfo::REMOVED_WRITER;
        sampleInfo.instance_state = sampleInfo.valid_data ? ALIVE_INSTANCE : NOT_ALIVE_DISPOSED;
        sampleInfo.instance_handle.value = publication.data.guid;
        sampleInfo.instance_handle.valid = true;
        sampleInfo.publication_handle = sampleInfo.instance_handle;
        sampleInfo.reception_timestamp = Now();
        sampleInfo.source_guid = publication.data.guid;
        // On removal the writer is dropped from all three trackers before the disposed sample is
        // queued.
        if (info.status == rtps::WriterDiscoveryInfo::REMOVED_WRITER) {
            core_.remoteKeys->RemoveWriter(publication.data.guid);
            core_.sampleBounds->RemoveWriter(publication.data.guid);
            core_.writerNumbering->Removed(publication.data.guid);
        } else {
            // Before Fast DDS pairs the writer with any reader, which it does once this returns.
            core_.writerNumbering->Discovered(publication.data.guid);
            core_.remoteKeys->AddWriter(publication.data.guid, publication.data.type_name);
            core_.sampleBounds->AddWriter(publication.data.guid, publication.data.type_name);
        }
        // Queued in both cases, only after the trackers have been updated.
        core_.publications->Push(std::move(publication));
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, std::string("ParticipantListener::on_publisher_discovery: ") + e.what());
    }
}

void ParticipantListener::on_subscriber_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                                                  rtps::ReaderDiscoveryInfo&& info)
{
    try {
        const auto& reader = info.info;
        if (participant && reader.guid().guidPrefix == participant->guid().guidPrefix) return;
        // A removed reader is only forgotten by the refusals; nothing else is recorded for it.
        if (info.status == rtps::ReaderDiscoveryInfo::REMOVED_READER) {
            core_.refusals.ReaderGone(GuidBytes(reader.guid()));
            return;
        }
        // No list stands for XCDR1 alone.
        const auto& representations = reader.m_qos.representation.m_value;
        // A reader listing only XCDR2, for example, gives false and is recorded as refusing XCDR1
        // data.
        const bool takesXcdr1 =
            representations.empty() ||
            std::find(representations.begin(), representations.end(), eprosima::fastdds::dds::XCDR_DATA_REPRESENTATION) !=
                representations.end();
        core_.refusals.ReaderSeen(GuidBytes(reader.guid()), reader.topicName().to_string(), takesXcdr1);
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, std::string("ParticipantListener::on_subscriber_discovery: ") + e.what());
    }
}

}  // namespace mw
