/*
 * Turns Cyclone's built-in discovery topics into events for the rest of the transport. The
 * constructor opens one reader on DCPSPublication and one on DCPSSubscription. Each reader's
 * data-available listener carries `this` and calls back into TakePublications or
 * TakeSubscriptions. Those take samples in batches and drop endpoints of this participant itself.
 * Remote writers become DiscoveredPublication samples pushed to the PublicationReader. Their topic
 * and type names are kept in writers_ under mutex_, so a later disposal can still carry them.
 * Remote readers are reported to the representation refusals as seen or gone.
 */
#include "middleware/transport/cyclone/BuiltinTopics.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log/EngineLog.h"
#include "middleware/transport/RepresentationRefusals.h"
#include "middleware/transport/SampleInfoConversion.h"
#include "middleware/transport/TransportError.h"
#include "middleware/transport/discovery/PublicationReader.h"

namespace mw {

namespace {

constexpr std::uint32_t kDiscoveryTakeBatch = 32;

Guid GuidOf(const dds_guid_t& guid)
{
    Guid bytes{};
    // Copies the 16 bytes of the Cyclone GUID into the Guid array.
    std::memcpy(bytes.data(), guid.v, bytes.size());
    return bytes;
}

PublicationQos QosOf(const dds_qos_t* q)
{
    PublicationQos qos;
    // A null QoS gives the PublicationQos defaults. Each field below is likewise set only when
    // Cyclone reports that policy present.
    if (!q) return qos;
    dds_reliability_kind_t reliability = DDS_RELIABILITY_BEST_EFFORT;
    dds_duration_t blocking = 0;
    if (dds_qget_reliability(q, &reliability, &blocking)) qos.reliable = reliability == DDS_RELIABILITY_RELIABLE;
    dds_durability_kind_t durability = DDS_DURABILITY_VOLATILE;
    if (dds_qget_durability(q, &durability)) qos.durability = static_cast<int>(durability);
    dds_ownership_kind_t ownership = DDS_OWNERSHIP_SHARED;
    if (dds_qget_ownership(q, &ownership)) qos.exclusiveOwnership = ownership == DDS_OWNERSHIP_EXCLUSIVE;
    std::int32_t strength = 0;
    if (dds_qget_ownership_strength(q, &strength)) qos.ownershipStrength = strength;
    std::uint32_t count = 0;
    char** names = nullptr;
    if (dds_qget_partition(q, &count, &names)) {
        for (std::uint32_t i = 0; i < count; ++i) {
            qos.partitions.emplace_back(names[i] ? names[i] : "");
            // The partition names and their array come from Cyclone's allocator, so each is freed
            // with dds_free after it is copied.
            dds_free(names[i]);
        }
        dds_free(names);
    }
    return qos;
}

// No list stands for XCDR1 alone.
bool TakesXcdr1(const dds_qos_t* q)
{
    std::uint32_t count = 0;
    dds_data_representation_id_t* ids = nullptr;
    if (!q || !dds_qget_data_representation(q, &count, &ids)) return true;
    // An empty list also counts as accepting XCDR1. A list holding only XCDR2, for example, gives
    // false.
    const bool takes = count == 0 || std::find(ids, ids + count, DDS_DATA_REPRESENTATION_XCDR1) != ids + count;
    dds_free(ids);
    return takes;
}

template <class Take>
void OnData(dds_entity_t reader, void* arg, Take take)
{
    // Calls the given member function on the BuiltinTopicReaders passed as the listener argument.
    try {
        (static_cast<BuiltinTopicReaders*>(arg)->*take)(reader);
    } catch (const std::exception& e) {
        VT_LOG(Velorin::error, std::string("BuiltinTopicReaders: ") + e.what());
    } catch (...) {
        // Nothing may escape into Cyclone.
    }
}

void OnPublications(dds_entity_t reader, void* arg)
{
    OnData(reader, arg, &BuiltinTopicReaders::TakePublications);
}

void OnSubscriptions(dds_entity_t reader, void* arg)
{
    OnData(reader, arg, &BuiltinTopicReaders::TakeSubscriptions);
}

dds_entity_t ReaderOf(dds_entity_t participant, dds_entity_t topic, dds_on_data_available_fn callback, void* arg)
{
    dds_listener_t* listener = dds_create_listener(arg);
    dds_lset_data_available(listener, callback);
    const dds_entity_t reader = dds_create_reader(participant, topic, nullptr, listener);
    // The listener is freed whether or not the reader was created.
    dds_delete_listener(listener);
    if (reader < 0) throw TransportError(std::string("cannot read the discovery topics: ") + dds_strretcode(reader));
    return reader;
}

// Takes what a discovery reader holds, a batch at a time, and hands each sample to `use`.
template <class Use>
void TakeAll(dds_entity_t reader, Use use)
{
    for (;;) {
        void* samples[kDiscoveryTakeBatch] = {};
        dds_sample_info_t infos[kDiscoveryTakeBatch];
        // The null sample pointers ask Cyclone to lend its own buffers, which dds_return_loan
        // hands back after use.
        const dds_return_t n = dds_take(reader, samples, infos, kDiscoveryTakeBatch, kDiscoveryTakeBatch);
        if (n <= 0) return;
        for (dds_return_t i = 0; i < n; ++i) use(*static_cast<const dds_builtintopic_endpoint_t*>(samples[i]), infos[i]);
        dds_return_loan(reader, samples, n);
        // A full batch means more may wait. For example, 70 samples are taken as 32, 32 and 6, and
        // the short batch ends the loop.
        if (n < static_cast<dds_return_t>(kDiscoveryTakeBatch)) return;
    }
}

}  // namespace

BuiltinTopicReaders::BuiltinTopicReaders(dds_entity_t participant, const Guid& self, std::shared_ptr<PublicationReader> publications,
                                         RepresentationRefusals& refusals, VendorLookup vendorOf)
    : self_(self), publications_(std::move(publications)), refusals_(refusals), vendorOf_(std::move(vendorOf))
{
    publicationReader_ = ReaderOf(participant, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, OnPublications, this);
    try {
        subscriptionReader_ = ReaderOf(participant, DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION, OnSubscriptions, this);
    } catch (...) {
        dds_delete(publicationReader_);
        throw;
    }
}

BuiltinTopicReaders::~BuiltinTopicReaders()
{
    // Handles that are zero are skipped, so after Forget the destructor deletes nothing.
    if (subscriptionReader_ > 0) dds_delete(subscriptionReader_);
    if (publicationReader_ > 0) dds_delete(publicationReader_);
}

void BuiltinTopicReaders::Forget()
{
    publicationReader_ = subscriptionReader_ = 0;
}

bool BuiltinTopicReaders::OwnParticipant(const dds_guid_t& participant) const
{
    // Only the first 12 bytes, the GUID prefix shared by all entities of one participant, are
    // compared. Any endpoint of this participant therefore matches.
    return std::memcmp(participant.v, self_.data(), 12) == 0;
}

void BuiltinTopicReaders::TakePublications(dds_entity_t reader)
{
    TakeAll(reader, [&](const dds_builtintopic_endpoint_t& writer, const dds_sample_info_t& info) {
        if (OwnParticipant(writer.participant_key)) return;
        DiscoveredPublication publication;
        auto& data = publication.data;
        data.guid = GuidOf(writer.key);
        // The entity kind of a user writer's id: 0x02 with a key, 0x03 without.
        data.keyed = (data.guid[15] & 0x3f) == 0x02;
        // A valid sample announces a writer. Any other sample marks a writer that is gone, whose
        // names come only from what writers_ remembered.
        if (info.valid_data) {
            data.topic_name = writer.topic_name ? writer.topic_name : "";
            data.type_name = writer.type_name ? writer.type_name : "";
            data.qos = QosOf(writer.qos);
            char* name = nullptr;
            if (writer.qos && dds_qget_entity_name(writer.qos, &name) && name) {
                data.entity_name = name;
                dds_free(name);
            }
            std::lock_guard lock(mutex_);
            writers_[data.guid] = {data.topic_name, data.type_name};
        } else {
            std::lock_guard lock(mutex_);
            if (auto it = writers_.find(data.guid); it != writers_.end()) {
                data.topic_name = it->second.first;
                data.type_name = it->second.second;
                // The entry is removed on disposal, so writers_ holds only writers that are still
                // alive.
                writers_.erase(it);
            }
        }
        std::array<std::uint8_t, 12> prefix{};
        std::copy_n(data.guid.begin(), prefix.size(), prefix.begin());
        // The vendor is looked up from the writer's 12-byte GUID prefix.
        data.vendorId = vendorOf_(prefix);
        auto& sampleInfo = publication.info;
        sampleInfo.valid_data = info.valid_data;
        // A sample without data is reported as a disposed instance. The writer's GUID serves as
        // instance handle, publication handle and source.
        sampleInfo.instance_state = info.valid_data ? ALIVE_INSTANCE : NOT_ALIVE_DISPOSED;
        sampleInfo.instance_handle.value = data.guid;
        sampleInfo.instance_handle.valid = true;
        sampleInfo.publication_handle = sampleInfo.instance_handle;
        sampleInfo.reception_timestamp = Now();
        sampleInfo.source_guid = data.guid;
        publications_->Push(std::move(publication));
    });
}

void BuiltinTopicReaders::TakeSubscriptions(dds_entity_t reader)
{
    TakeAll(reader, [&](const dds_builtintopic_endpoint_t& remote, const dds_sample_info_t& info) {
        if (OwnParticipant(remote.participant_key)) return;
        if (!info.valid_data) {
            // A reader that left is removed from the refusals. Names are not needed, because only
            // its GUID is passed.
            refusals_.ReaderGone(GuidOf(remote.key));
            return;
        }
        // Records which topic the remote reader uses and whether its data representation list
        // admits XCDR1.
        refusals_.ReaderSeen(GuidOf(remote.key), remote.topic_name ? remote.topic_name : "", TakesXcdr1(remote.qos));
    });
}

}  // namespace mw
