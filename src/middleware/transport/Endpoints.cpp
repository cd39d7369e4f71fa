/*
 * Wraps Cyclone DDS readers, writers, subscribers and publishers in shared handles that all route
 * through one ParticipantCore. Most operations run inside core_->Use and read or change enabled_
 * flags and registries under core_->registryMutex. Enabling therefore cascades from group to
 * endpoint through the EnableLocked methods, all under that one lock. A reader's Cyclone entity is
 * built on a cache supplied by its ReaderHistory, and Take drains either that history or
 * dds_takecdr in batches, turning each serdata into a ReceivedSample. A writer serializes its
 * operations with writeMutex_, may wait for acknowledgments when it keeps all samples, and stamps
 * each outgoing sample with its GUID and next sequence number.
 */
#include <dds/dds.h>
#include <dds/ddsi/ddsi_serdata.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/log/EngineLog.h"
#include "core/log/RemoteNames.h"
#include "middleware/transport/Entities.h"
#include "middleware/transport/ParticipantCore.h"
#include "middleware/transport/SampleInfoConversion.h"
#include "middleware/transport/cyclone/CycloneFacts.h"
#include "middleware/transport/cyclone/ReaderHistory.h"
#include "middleware/transport/cyclone/SerializedType.h"
#include "middleware/transport/keys/SerializedKey.h"
#include "middleware/transport/qos/EndpointQosOf.h"

namespace mw {

namespace {

// Samples one dds_takecdr moves out of a reader that keeps its own history.
constexpr std::uint32_t kReaderTakeBatch = 256;

// Forms the full name: JoinName("pub", "w") gives "pub::w", and an empty parent gives just "w".
std::string JoinName(const std::string& parent, const std::string& name)
{
    return parent.empty() ? name : parent + "::" + name;
}

// NO_DATA counts as success along with OK. Any other code throws TransportError built from the
// operation and the code's name, for example "dispose: BAD_PARAMETER".
void Check(dds_return_t rc, const std::string& operation)
{
    if (rc != DDS_RETCODE_OK && rc != DDS_RETCODE_NO_DATA) throw TransportError(operation + ": " + ReturnCodeName(rc));
}


// Converts one taken sample. Valid data copies the serialized bytes and the wide-character size
// recorded for it. An invalid sample of a keyed type instead carries the instance's key members
// and the unregister flag. An invalid sample of an unkeyed type carries only info and vendorId.
// The serdata reference is not released here; Take does that after the conversion.
ReceivedSample Received(const PendingSample& pending, bool keyed)
{
    ReceivedSample sample;
    sample.info = FromCyclone(pending, keyed);
    sample.vendorId = pending.vendorId;
    const auto& serdata = SampleOf(pending.serdata);
    if (pending.info.valid_data) {
        // A zero-size payload leaves data empty instead of copying.
        if (serdata.size > 0) sample.data.assign(serdata.bytes, serdata.bytes + serdata.size);
        sample.wideCharSize = pending.wideCharSize;
    } else if (keyed) {
        // As the instance's key is kept: 2-byte wide characters.
        const auto key = KeyMembersOf(pending.serdata);
        sample.keySource.assign(key.begin(), key.end());
        sample.wideCharSize = 2;
        // Cyclone's sample carries no flag of its own: an instance without writers was unregistered.
        sample.unregisters = pending.info.instance_state == DDS_IST_NOT_ALIVE_NO_WRITERS;
    }
    return sample;
}

}  // namespace

// Readers

DataReader::DataReader(std::shared_ptr<ParticipantCore> core, std::shared_ptr<Subscriber> subscriber,
                       std::shared_ptr<TopicDescription> topic, std::string name, std::shared_ptr<QosHolder> qos)
    : core_(std::move(core)), subscriber_(std::move(subscriber)), topic_(std::move(topic)), name_(std::move(name)),
      fullName_(JoinName(subscriber_->Name(), name_)), qos_(std::move(qos)),
      condition_(std::make_shared<WaitSetCondition>(fullName_)),
      history_(std::make_shared<ReaderHistory>(KeepsEverything(qos_->qos.get()), condition_, topic_->Filter()))
{
}

// Only an enabled reader has a native entity; reader_ stays 0 otherwise, and then nothing is
// deleted.
DataReader::~DataReader()
{
    // Deleting waits for the history's callbacks, which take no lock of the caller's (they only queue
    // samples and trigger the condition).
    if (reader_ > 0) core_->Release([this] { dds_delete(reader_); });
}

// The caller holds core_->registryMutex, and a second call returns at once. The cache from
// history_ goes to Cyclone with the new reader. On failure the cache is freed here before
// throwing, and enabled_ stays false, so a later Enable tries again.
void DataReader::EnableLocked()
{
    if (enabled_) return;
    dds_rhc* cache = history_->NewCache();
    const dds_entity_t reader = dds_create_reader_rhc(subscriber_->Native(), topic_->NativeTopic(), qos_->qos.get(), nullptr, cache);
    if (reader < 0) {
        ReaderHistory::FreeUnused(cache);
        throw TransportError("create_datareader '" + name_ + "' on topic '" + topic_->Name() + "' failed: " + ReturnCodeName(reader));
    }
    reader_ = reader;
    enabled_ = true;
}

// A reader whose subscriber is still disabled is refused with PRECONDITION_NOT_MET, because a
// child cannot be enabled before its group.
void DataReader::Enable()
{
    core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        if (!subscriber_->enabled_) throw TransportError("enable of reader " + fullName_ + ": PRECONDITION_NOT_MET");
        EnableLocked();
    });
}

bool DataReader::IsEnabled() const
{
    return core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        return enabled_;
    });
}

// Works in three steps. It collects up to maxSamples PendingSamples, converts each one while
// releasing its serdata reference, then numbers the results from receptionCount_ in order.
// takeMutex_ keeps concurrent takers from interleaving their numbers. The lambda's result tells
// whether more data may remain, and that decides whether the condition fires again.
std::vector<ReceivedSample> DataReader::Take(std::size_t maxSamples)
{
    std::vector<ReceivedSample> taken;
    const auto& type = topic_->Type();
    const bool keyed = HasKey(type);
    std::lock_guard lock(takeMutex_);
    std::vector<PendingSample> pending;
    const bool more = core_->Use([&] {
        // Samples stored while the reader is being made (a transient-local writer's history) are there already.
        if (history_->TakesOnStore()) return history_->Pop(maxSamples, pending);
        EntityHandle reader = 0;
        {
            std::lock_guard registry(core_->registryMutex);
            // Only the handle is read under the registry lock, so dds_takecdr runs without that
            // lock held.
            reader = enabled_ ? reader_ : 0;
        }
        // A disabled reader yields no samples and no retrigger.
        if (reader <= 0) return false;
        ddsi_serdata* serdata[kReaderTakeBatch];
        dds_sample_info_t infos[kReaderTakeBatch];
        while (pending.size() < maxSamples) {
            // Asks for at most one batch and never past maxSamples. With maxSamples 600 the asks
            // go 256, 256, 88.
            const auto ask = static_cast<std::uint32_t>(std::min<std::size_t>(kReaderTakeBatch, maxSamples - pending.size()));
            const dds_return_t n = dds_takecdr(reader, serdata, ask, infos, DDS_ANY_STATE);
            // Zero samples or a negative return ends the loop with no retrigger.
            if (n <= 0) return false;
            for (dds_return_t i = 0; i < n; ++i) {
                PendingSample sample;
                sample.serdata = serdata[i];
                sample.info = infos[i];
                history_->Complete(sample);
                pending.push_back(sample);
            }
            // A short batch means the reader is drained. Filling up to maxSamples leaves the loop
            // with true, because more may be waiting.
            if (static_cast<std::uint32_t>(n) < ask) return false;
        }
        return true;
    });
    taken.reserve(pending.size());
    for (auto& sample : pending) {
        try {
            taken.push_back(Received(sample, keyed));
        } catch (...) {
            for (auto& rest : pending)
                if (rest.serdata) ddsi_serdata_unref(rest.serdata);
            throw;
        }
        ddsi_serdata_unref(sample.serdata);
        sample.serdata = nullptr;
    }
    // Numbers start at 1 and keep rising across calls. They are assigned only after every
    // conversion succeeded, so a throw uses up none.
    for (auto& sample : taken) sample.info.reception_sequence_number = SequenceNumber::From(++receptionCount_);
    // What is left over is served by the next dispatch, possibly on another thread.
    if (more) condition_->Trigger();
    return taken;
}

// Writers

DataWriter::DataWriter(std::shared_ptr<ParticipantCore> core, std::shared_ptr<Publisher> publisher, std::shared_ptr<Topic> topic,
                       std::string name, std::shared_ptr<QosHolder> qos)
    : core_(std::move(core)), publisher_(std::move(publisher)), topic_(std::move(topic)), name_(std::move(name)),
      fullName_(JoinName(publisher_->Name(), name_)), qos_(std::move(qos))
{
}

// Tells the refusals tracker that the writer is gone. Then, only if a native writer exists, it
// logs unacknowledged samples and deletes the writer through Release.
DataWriter::~DataWriter()
{
    core_->refusals.WriterRemoved(fullName_);
    if (writer_ > 0)
        core_->Release([this] {
            ReportUnacknowledged();
            dds_delete(writer_);
        });
}

// Queries vt_unacknowledged_samples through core_->anySertype. A failed query or a count of zero
// logs nothing. Close also calls this for every live writer, before it deletes the participant.
void DataWriter::ReportUnacknowledged() const noexcept
{
    try {
        if (writer_ <= 0) return;
        std::int64_t unacknowledged = 0;
        if (!vt_unacknowledged_samples(core_->anySertype, writer_, &unacknowledged) || unacknowledged == 0) return;
        VT_LOG(Velorin::warning, "DataWriter on topic " + topic_->Name() +
                                     " deleted before every matched reader acknowledged its samples: " +
                                     std::to_string(unacknowledged) + " samples of its history dropped");
    } catch (...) {
        // Only the message may throw; the deletion goes on.
    }
}

// The caller holds registryMutex. The GUID is copied only if dds_get_guid succeeds; otherwise
// guid_ stays all zeros while the writer still counts as enabled.
void DataWriter::EnableLocked()
{
    if (enabled_) return;
    const dds_entity_t writer = dds_create_writer(publisher_->Native(), topic_->NativeTopic(), qos_->qos.get(), nullptr);
    if (writer < 0)
        throw TransportError("create_datawriter '" + name_ + "' on topic '" + topic_->Name() + "' failed: " + ReturnCodeName(writer));
    dds_guid_t guid;
    if (dds_get_guid(writer, &guid) == DDS_RETCODE_OK) std::memcpy(guid_.data(), guid.v, guid_.size());
    writer_ = writer;
    enabled_ = true;
}

// Returns the handle only once enabled, else 0, and callers test for > 0. It takes registryMutex
// itself.
EntityHandle DataWriter::NativeWriter() const
{
    std::lock_guard lock(core_->registryMutex);
    return enabled_ ? writer_ : 0;
}

Guid DataWriter::WriterGuid() const
{
    return core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        return guid_;
    });
}

void DataWriter::Enable()
{
    core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        if (!publisher_->enabled_) throw TransportError("enable of writer " + fullName_ + ": PRECONDITION_NOT_MET");
        EnableLocked();
    });
}

bool DataWriter::IsEnabled() const
{
    return core_->Use([this] { return NativeWriter() > 0; });
}

// A disabled writer and a failed status query both report 0.
std::int32_t DataWriter::MatchedReaders() const
{
    return core_->Use([this] {
        const EntityHandle writer = NativeWriter();
        if (writer <= 0) return 0;
        dds_publication_matched_status_t status{};
        if (dds_get_publication_matched_status(writer, &status) != DDS_RETCODE_OK) return 0;
        return static_cast<std::int32_t>(status.current_count);
    });
}

// Falls back to 2 when the writer is disabled, a query fails, or reader data is missing. It
// returns 4 only when at least one matched reader is remote and every remote one announces
// kVendorEprosima. With only local readers, or none, the result is 2.
std::uint8_t DataWriter::WideCharSize() const
{
    return core_->Use([this]() -> std::uint8_t {
        const EntityHandle writer = NativeWriter();
        if (writer <= 0) return 2;
        std::vector<dds_instance_handle_t> handles(16);
        for (;;) {
            const dds_return_t n = dds_get_matched_subscriptions(writer, handles.data(), handles.size());
            if (n < 0) return 2;
            // A count above the array size is taken as the total. With 20 matches the vector grows
            // from 16 to 20 and the call repeats.
            if (static_cast<std::size_t>(n) <= handles.size()) {
                handles.resize(static_cast<std::size_t>(n));
                break;
            }
            handles.resize(static_cast<std::size_t>(n));
        }
        // Readers of this process read the width the samples are written with: only remote ones count.
        bool remote = false;
        for (const auto handle : handles) {
            dds_builtintopic_endpoint_t* reader = dds_get_matched_subscription_data(writer, handle);
            if (!reader) return 2;
            // The first 12 bytes of the reader's key are its participant's GUID prefix. They are
            // copied out before the endpoint data is freed.
            std::uint8_t prefix[12];
            std::memcpy(prefix, reader->key.v, sizeof prefix);
            dds_builtintopic_free_endpoint(reader);
            if (vt_local_participant(core_->anySertype, prefix)) continue;
            if (vt_announced_vendor(core_->anySertype, prefix) != kVendorEprosima) return 2;
            remote = true;
        }
        return remote ? 4 : 2;
    });
}

// Bounds a KEEP_ALL writer's unacknowledged samples. Example: max_samples 10 and a
// max_blocking_time of 100 ms. While 10 or more samples are unacknowledged, it waits for acks in
// 10 ms steps and throws "write: TIMEOUT" after 100 ms. If the QoS read leaves the defaults, the
// writer counts as KEEP_LAST and returns at once.
void DataWriter::WaitForRoom(EntityHandle writer)
{
    dds_history_kind_t history = DDS_HISTORY_KEEP_LAST;
    std::int32_t depth = 1;
    dds_qget_history(qos_->qos.get(), &history, &depth);
    std::int32_t samples = DDS_LENGTH_UNLIMITED, instances = DDS_LENGTH_UNLIMITED, perInstance = DDS_LENGTH_UNLIMITED;
    dds_qget_resource_limits(qos_->qos.get(), &samples, &instances, &perInstance);
    // Only a writer that keeps every sample within limits waits for room; a KEEP_LAST one replaces.
    if (history != DDS_HISTORY_KEEP_ALL) return;
    std::int64_t limit = samples;
    // An unkeyed type has one instance, so its per-instance limit bounds the whole history.
    if (limit == DDS_LENGTH_UNLIMITED && !HasKey(topic_->Type())) limit = perInstance;
    if (limit == DDS_LENGTH_UNLIMITED || limit < 0) return;
    dds_reliability_kind_t reliability = DDS_RELIABILITY_RELIABLE;
    dds_duration_t blocking = DDS_MSECS(100);
    dds_qget_reliability(qos_->qos.get(), &reliability, &blocking);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(blocking);
    for (;;) {
        std::int64_t unacknowledged = 0;
        // A failed query lets the write proceed instead of blocking.
        if (!vt_unacknowledged_samples(core_->anySertype, writer, &unacknowledged) || unacknowledged < limit) return;
        // Raised by ParticipantCore::Close or Participant::BeginClose, which lets a waiting write
        // give up.
        if (core_->closing) throw AlreadyClosedError();
        const auto now = std::chrono::steady_clock::now();
        if (blocking != DDS_INFINITY && now >= deadline) throw TransportError("write: TIMEOUT");
        // Returns as soon as every reader acknowledged everything, else after a short while.
        dds_wait_for_acks(writer, DDS_MSECS(10));
    }
}

// Input under 4 bytes is rejected before the writer is touched. written_ advances only after
// Cyclone accepts the operation, so after a failed one the next call offers the same number again.
// Holding writeMutex_ across the wait, the call and the increment keeps each number matched to its
// operation.
void DataWriter::Apply(Operation operation, std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize)
{
    const char* name = operation == Operation::WRITE ? "write" : operation == Operation::DISPOSE ? "dispose" : "unregister";
    if (serialized.size() < 4)
        throw TransportError(std::string(name) + ": a serialized sample starts with a 4-byte encapsulation header");
    core_->Use([&] {
        const EntityHandle writer = NativeWriter();
        if (writer <= 0) throw TransportError(std::string(name) + ": NOT_ENABLED");
        std::lock_guard lock(writeMutex_);
        if (operation == Operation::WRITE) WaitForRoom(writer);
        // Each write, dispose or unregister takes the writer's next sequence number; a sample delivered
        // to a reader of this process carries it as one that came over the network does.
        const OutgoingSample sample{serialized.data(), serialized.size(), wideCharSize, guid_, written_ + 1};
        dds_return_t rc = DDS_RETCODE_OK;
        switch (operation) {
        case Operation::WRITE: rc = dds_write(writer, &sample); break;
        case Operation::DISPOSE: rc = dds_dispose(writer, &sample); break;
        case Operation::UNREGISTER: rc = dds_unregister_instance(writer, &sample); break;
        }
        Check(rc, name);
        ++written_;
    });
}

void DataWriter::Write(std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize)
{
    Apply(Operation::WRITE, serialized, wideCharSize);
}

void DataWriter::Dispose(std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize)
{
    Apply(Operation::DISPOSE, serialized, wideCharSize);
}

void DataWriter::Unregister(std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize)
{
    Apply(Operation::UNREGISTER, serialized, wideCharSize);
}

// Subscribers and publishers

Subscriber::Subscriber(std::shared_ptr<ParticipantCore> core, EntityHandle subscriber, std::string name, bool autoenable)
    : core_(std::move(core)), subscriber_(subscriber), name_(std::move(name)), autoenable_(autoenable)
{
}

Subscriber::~Subscriber()
{
    core_->Release([this] { dds_delete(subscriber_); });
}

// Builds the reader's QoS from the XML against the topic's type. The reader is added to this
// subscriber's weak list, where Enable can reach it, and to the participant's map by full name. A
// reader created later under the same full name replaces that map entry.
std::shared_ptr<DataReader> Subscriber::CreateDataReader(const std::shared_ptr<TopicDescription>& topic, const XmlTree& qos,
                                                         const std::string& name)
{
    if (!topic) throw TransportError("create_datareader '" + name + "': no topic");
    auto holder = std::make_shared<QosHolder>(QosHolder{DataReaderQosOf(qos, topic->Type())});
    auto reader = std::make_shared<DataReader>(core_, shared_from_this(), topic, name, std::move(holder));
    core_->Use([&] {
        std::lock_guard lock(core_->registryMutex);
        // The reader is enabled at once only when this subscriber is enabled and autoenables;
        // otherwise it waits for its own Enable or the subscriber's.
        if (enabled_ && autoenable_) reader->EnableLocked();
        readers_.push_back(reader);
        core_->readers[reader->FullName()] = reader;
    });
    return reader;
}

bool Subscriber::AutoenableCreatedEntities() const
{
    return core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        return autoenable_;
    });
}

// Affects later creations and later enabling of this subscriber; readers that already exist are
// left as they are.
void Subscriber::SetAutoenableCreatedEntities(bool autoenable)
{
    core_->Use([&] {
        std::lock_guard lock(core_->registryMutex);
        autoenable_ = autoenable;
    });
}

// Marks the subscriber enabled even when autoenable_ is false; in that case its readers stay
// disabled until each one is enabled. Readers already destroyed are skipped.
void Subscriber::EnableLocked()
{
    if (enabled_) return;
    enabled_ = true;
    if (!autoenable_) return;
    for (const auto& weak : readers_)
        if (auto reader = weak.lock()) reader->EnableLocked();
}

void Subscriber::Enable()
{
    core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        // Refused unless the participant is enabled.
        if (!core_->enabled) throw TransportError("enable of subscriber " + name_ + ": PRECONDITION_NOT_MET");
        EnableLocked();
    });
}

bool Subscriber::IsEnabled() const
{
    return core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        return enabled_;
    });
}

Publisher::Publisher(std::shared_ptr<ParticipantCore> core, EntityHandle publisher, std::string name, bool autoenable)
    : core_(std::move(core)), publisher_(publisher), name_(std::move(name)), autoenable_(autoenable)
{
}

Publisher::~Publisher()
{
    core_->Release([this] { dds_delete(publisher_); });
}

// Mirrors CreateDataReader. In addition, the refusals tracker learns of the writer after the
// registry lock is released, paired with WriterRemoved in the destructor.
std::shared_ptr<DataWriter> Publisher::CreateDataWriter(const std::shared_ptr<Topic>& topic, const XmlTree& qos, const std::string& name)
{
    if (!topic) throw TransportError("create_datawriter '" + name + "': no topic");
    auto holder = std::make_shared<QosHolder>(QosHolder{DataWriterQosOf(qos, topic->Type())});
    auto writer = std::make_shared<DataWriter>(core_, shared_from_this(), topic, name, std::move(holder));
    core_->Use([&] {
        std::lock_guard lock(core_->registryMutex);
        if (enabled_ && autoenable_) writer->EnableLocked();
        writers_.push_back(writer);
        core_->writers[writer->FullName()] = writer;
    });
    core_->refusals.WriterAdded(writer->FullName(), topic->Name());
    return writer;
}

bool Publisher::AutoenableCreatedEntities() const
{
    return core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        return autoenable_;
    });
}

void Publisher::SetAutoenableCreatedEntities(bool autoenable)
{
    core_->Use([&] {
        std::lock_guard lock(core_->registryMutex);
        autoenable_ = autoenable;
    });
}

// Same rule as Subscriber::EnableLocked, applied to this publisher's writers.
void Publisher::EnableLocked()
{
    if (enabled_) return;
    enabled_ = true;
    if (!autoenable_) return;
    for (const auto& weak : writers_)
        if (auto writer = weak.lock()) writer->EnableLocked();
}

void Publisher::Enable()
{
    core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        // Refused unless the participant is enabled.
        if (!core_->enabled) throw TransportError("enable of publisher " + name_ + ": PRECONDITION_NOT_MET");
        EnableLocked();
    });
}

bool Publisher::IsEnabled() const
{
    return core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        return enabled_;
    });
}

}  // namespace mw
