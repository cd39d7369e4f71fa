#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>

#include <algorithm>
#include <cstring>
#include <map>

#include "middleware/transport/Entities.h"
#include "middleware/transport/ParticipantCore.h"
#include "middleware/transport/RawTopicDataType.h"
#include "middleware/transport/ArrivalOrder.h"
#include "middleware/transport/ReaderInbox.h"
#include "middleware/transport/ReaderListener.h"
#include "middleware/transport/SampleInfoConversion.h"
#include "middleware/transport/WriterHistory.h"
#include "middleware/transport/keys/SerializedKey.h"
#include "middleware/transport/qos/EndpointQosOf.h"

namespace mw {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastrtps::types::ReturnCode_t;

namespace {

std::string JoinName(const std::string& parent, const std::string& name)
{
    return parent.empty() ? name : parent + "::" + name;
}

void Check(const ReturnCode_t& rc, const std::string& operation)
{
    if (rc != ReturnCode_t::RETCODE_OK && rc != ReturnCode_t::RETCODE_NO_DATA)
        throw TransportError(operation + ": " + ReturnCodeName(rc));
}

std::array<std::uint8_t, 12> WriterPrefix(const Guid& guid)
{
    std::array<std::uint8_t, 12> prefix{};
    std::memcpy(prefix.data(), guid.data(), prefix.size());
    return prefix;
}

}  // namespace

// Readers

DataReader::DataReader(std::shared_ptr<ParticipantCore> core, std::shared_ptr<Subscriber> subscriber,
                       std::shared_ptr<TopicDescription> topic, std::string name, std::shared_ptr<ReaderInbox> inbox)
    : core_(std::move(core)), subscriber_(std::move(subscriber)), topic_(std::move(topic)), name_(std::move(name)),
      fullName_(JoinName(subscriber_->Name(), name_)), condition_(std::make_shared<WaitSetCondition>(fullName_)),
      inbox_(std::move(inbox)), goneWriters_(std::make_shared<GoneWriters>()), instanceKeys_(core_->keyBudget)
{
}

DataReader::~DataReader()
{
    // The listener takes and returns its loans under the reader's lock, which deletion waits for; it
    // takes no lock of the caller's (it only queues samples and triggers the condition).
    if (reader_) core_->Release([this](dds::DomainParticipant&) { subscriber_->Native()->delete_datareader(reader_); });
}

void DataReader::Attach(dds::DataReader* reader, std::unique_ptr<ReaderListener> listener)
{
    reader_ = reader;
    listener_ = std::move(listener);
}

void DataReader::Enable()
{
    Check(core_->Use([this](dds::DomainParticipant&) { return reader_->enable(); }), "enable of reader " + fullName_);
}

bool DataReader::IsEnabled() const
{
    return core_->Use([this](dds::DomainParticipant&) { return reader_->is_enabled(); });
}

std::vector<ReceivedSample> DataReader::Take(std::size_t maxSamples)
{
    std::vector<ReceivedSample> taken;
    const bool keyed = topic_->Type()->Resolved()->Kind() == TypeKind::STRUCTURE && topic_->Type()->Resolved()->IsKeyed();
    std::lock_guard lock(takeMutex_);
    const bool more = core_->Use([&](dds::DomainParticipant&) {
        if (inbox_) return inbox_->Pop(maxSamples, taken);
        TakeFromReader(*reader_, maxSamples, taken, *core_->remoteKeys, *core_->paddedSamples, *core_->writerNumbering);
        return taken.size() >= maxSamples;
    });
    for (auto& sample : taken) {
        sample.vendorId = core_->VendorOf(WriterPrefix(sample.info.source_guid));
        if (keyed) FileKey(sample);
    }
    // Instances whose last writer left after the samples above, once all of those are taken.
    if (!more)
        for (const auto& writer : goneWriters_->TakeAll())
            if (keyed) AddNoWritersSamples(writer, taken);
    PutInArrivalOrder(taken);
    for (auto& sample : taken) sample.info.reception_sequence_number = SequenceNumber::From(++receptionCount_);
    // What is left over is served by the next dispatch, possibly on another thread.
    if (more) condition_->Trigger();
    return taken;
}

void DataReader::FileKey(ReceivedSample& sample)
{
    const auto& instance = sample.info.instance_handle.value;
    const std::uint8_t wideCharSize = WideCharSizeOf(sample.vendorId);
    if (sample.info.valid_data) {
        instanceKeys_.Alive(instance, sample.info.source_guid, sample.vendorId, [&] {
            try {
                return KeySourceOfSerialized(topic_->Type(), sample.data, wideCharSize);
            } catch (const std::exception&) {
                // The dissection reports a sample it cannot read.
                return std::vector<std::uint8_t>{};
            }
        });
        return;
    }
    // The key the writer sent with this very sample (see TakeFromReader), else the instance's, else the
    // key hash where it is the key itself.
    auto known = instanceKeys_.NotAlive(instance, sample.info.source_guid, sample.info.instance_state, sample.unregisters);
    if (!sample.keySource.empty()) return;
    if (!known.empty()) {
        sample.keySource = std::move(known);
    } else if (sample.info.instance_handle.valid) {
        try {
            if (auto key = SampleOfKeyHash(topic_->Type(), instance)) sample.keySource = KeySourceOf(*key, wideCharSize);
        } catch (const std::exception&) {
            // A hash that is no key of this type: the sample goes without key values.
        }
    }
}

void DataReader::AddNoWritersSamples(const Guid& writer, std::vector<ReceivedSample>& taken)
{
    for (auto& lost : instanceKeys_.WriterGone(writer)) {
        ReceivedSample sample;
        sample.vendorId = lost.vendorId;
        sample.keySource = std::move(lost.key);
        auto& info = sample.info;
        info.valid_data = false;
        info.instance_state = NOT_ALIVE_NO_WRITERS;
        info.view_state = NOT_NEW_VIEW;
        info.instance_handle = {lost.instance, true};
        info.publication_handle = {writer, true};
        info.source_guid = writer;
        info.reception_timestamp = Now();
        taken.push_back(std::move(sample));
    }
}

// Writers

DataWriter::DataWriter(std::shared_ptr<ParticipantCore> core, std::shared_ptr<Publisher> publisher, std::shared_ptr<Topic> topic,
                       dds::DataWriter* writer, std::string name)
    : core_(std::move(core)), publisher_(std::move(publisher)), topic_(std::move(topic)), writer_(writer), name_(std::move(name)),
      fullName_(JoinName(publisher_->Name(), name_))
{
}

DataWriter::~DataWriter()
{
    core_->refusals.WriterRemoved(fullName_);
    core_->Release([this](dds::DomainParticipant&) {
        EmptyHistoryBeforeDeletion(*writer_);
        publisher_->Native()->delete_datawriter(writer_);
    });
}

Guid DataWriter::WriterGuid() const
{
    return core_->Use([this](dds::DomainParticipant&) {
        Guid g{};
        const auto& guid = writer_->guid();
        std::memcpy(g.data(), guid.guidPrefix.value, 12);
        std::memcpy(g.data() + 12, guid.entityId.value, 4);
        return g;
    });
}

void DataWriter::Enable()
{
    Check(core_->Use([this](dds::DomainParticipant&) { return writer_->enable(); }), "enable of writer " + fullName_);
}

bool DataWriter::IsEnabled() const
{
    return core_->Use([this](dds::DomainParticipant&) { return writer_->is_enabled(); });
}

std::int32_t DataWriter::MatchedReaders() const
{
    return core_->Use([this](dds::DomainParticipant&) {
        dds::PublicationMatchedStatus status;
        writer_->get_publication_matched_status(status);
        return status.current_count;
    });
}

std::uint8_t DataWriter::WideCharSize() const
{
    return core_->Use([this](dds::DomainParticipant&) -> std::uint8_t {
        std::vector<std::array<std::uint8_t, 12>> prefixes;
        std::vector<dds::InstanceHandle_t> readers;
        if (writer_->get_matched_subscriptions(readers) == ReturnCode_t::RETCODE_OK) {
            for (const auto& handle : readers) {
                std::array<std::uint8_t, 12> prefix{};
                for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = handle.value[i];
                prefixes.push_back(prefix);
            }
        } else {
            // Fast DDS 2.9 does not list matched readers: judge by every remote participant discovered.
            std::lock_guard lock(core_->vendorMutex);
            for (const auto& [prefix, vendor] : core_->vendors) prefixes.push_back(prefix);
        }
        if (prefixes.empty()) return 2;
        for (const auto& prefix : prefixes)
            if (WideCharSizeOf(core_->VendorOf(prefix)) != 4) return 2;
        return 4;
    });
}

void DataWriter::Write(std::span<const std::uint8_t> serialized)
{
    if (serialized.size() < 4) throw TransportError("write: a serialized sample starts with a 4-byte encapsulation header");
    RawSample raw;
    raw.bytes.assign(serialized.begin(), serialized.end());
    Check(core_->Use([&](dds::DomainParticipant&) { return writer_->write(&raw, eprosima::fastrtps::rtps::c_InstanceHandle_Unknown); }),
          "write");
}

void DataWriter::Dispose(std::span<const std::uint8_t> serialized)
{
    if (serialized.size() < 4) throw TransportError("dispose: a serialized sample starts with a 4-byte encapsulation header");
    RawSample raw;
    raw.bytes.assign(serialized.begin(), serialized.end());
    Check(core_->Use([&](dds::DomainParticipant&) {
              // DDS registers the instance a dispose names; Fast DDS 2.9 refuses one not registered before.
              writer_->register_instance(&raw);
              return writer_->dispose(&raw, eprosima::fastrtps::rtps::c_InstanceHandle_Unknown);
          }),
          "dispose");
}

void DataWriter::Unregister(std::span<const std::uint8_t> serialized)
{
    if (serialized.size() < 4) throw TransportError("unregister: a serialized sample starts with a 4-byte encapsulation header");
    RawSample raw;
    raw.bytes.assign(serialized.begin(), serialized.end());
    Check(core_->Use([&](dds::DomainParticipant&) {
              return writer_->unregister_instance(&raw, eprosima::fastrtps::rtps::c_InstanceHandle_Unknown);
          }),
          "unregister");
}

// Subscribers and publishers

Subscriber::Subscriber(std::shared_ptr<ParticipantCore> core, dds::Subscriber* subscriber, std::string name)
    : core_(std::move(core)), subscriber_(subscriber), name_(std::move(name))
{
}

Subscriber::~Subscriber()
{
    core_->Release([this](dds::DomainParticipant& p) { p.delete_subscriber(subscriber_); });
}

std::shared_ptr<DataReader> Subscriber::CreateDataReader(const std::shared_ptr<TopicDescription>& topic, const XmlTree& qos,
                                                         const std::string& name)
{
    if (!topic) throw TransportError("create_datareader '" + name + "': no topic");
    const dds::DataReaderQos readerQos = DataReaderQosOf(qos, topic->Type());
    // A history that keeps everything without limit holds whatever arrives until it is taken: such a
    // reader can take on Fast DDS's receive thread into an inbox as unbounded, and spares that thread
    // the cost of a growing history. A bounded history keeps its own limits and takes on our threads.
    const bool takesOnReceipt = readerQos.history().kind == dds::KEEP_ALL_HISTORY_QOS &&
                                readerQos.resource_limits().max_samples <= 0;
    auto reader = std::make_shared<DataReader>(core_, shared_from_this(), topic, name,
                                               takesOnReceipt ? std::make_shared<ReaderInbox>() : nullptr);
    auto listener = std::make_unique<ReaderListener>(reader->DataAvailableCondition(), reader->inbox_, core_->remoteKeys,
                                                     core_->paddedSamples, core_->writerNumbering, reader->goneWriters_);
    auto* native = core_->Use([&](dds::DomainParticipant&) {
        return subscriber_->create_datareader(topic->Native(), readerQos, listener.get(),
                                              dds::StatusMask::data_available() << dds::StatusMask::subscription_matched());
    });
    if (!native) throw TransportError("create_datareader '" + name + "' on topic '" + topic->Name() + "' failed");
    reader->Attach(native, std::move(listener));
    std::lock_guard lock(core_->registryMutex);
    core_->readers[reader->FullName()] = reader;
    return reader;
}

bool Subscriber::AutoenableCreatedEntities() const
{
    return core_->Use([this](dds::DomainParticipant&) { return subscriber_->get_qos().entity_factory().autoenable_created_entities; });
}

void Subscriber::SetAutoenableCreatedEntities(bool autoenable)
{
    core_->Use([&](dds::DomainParticipant&) {
        auto qos = subscriber_->get_qos();
        qos.entity_factory().autoenable_created_entities = autoenable;
        Check(subscriber_->set_qos(qos), "set_qos of subscriber " + name_);
    });
}

void Subscriber::Enable()
{
    Check(core_->Use([this](dds::DomainParticipant&) { return subscriber_->enable(); }), "enable of subscriber " + name_);
}

Publisher::Publisher(std::shared_ptr<ParticipantCore> core, dds::Publisher* publisher, std::string name)
    : core_(std::move(core)), publisher_(publisher), name_(std::move(name))
{
    std::lock_guard lock(core_->registryMutex);
    core_->nativePublishers.insert(publisher_);
}

Publisher::~Publisher()
{
    core_->Release([this](dds::DomainParticipant& p) { p.delete_publisher(publisher_); });
    std::lock_guard lock(core_->registryMutex);
    core_->nativePublishers.erase(publisher_);
}

std::shared_ptr<DataWriter> Publisher::CreateDataWriter(const std::shared_ptr<Topic>& topic, const XmlTree& qos, const std::string& name)
{
    if (!topic) throw TransportError("create_datawriter '" + name + "': no topic");
    const dds::DataWriterQos writerQos = DataWriterQosOf(qos, topic->Type());
    auto* native = core_->Use([&](dds::DomainParticipant&) {
        return publisher_->create_datawriter(topic->NativeTopic(), writerQos, nullptr, dds::StatusMask::none());
    });
    if (!native) throw TransportError("create_datawriter '" + name + "' on topic '" + topic->Name() + "' failed");
    auto writer = std::make_shared<DataWriter>(core_, shared_from_this(), topic, native, name);
    core_->refusals.WriterAdded(writer->FullName(), topic->Name());
    std::lock_guard lock(core_->registryMutex);
    core_->writers[writer->FullName()] = writer;
    return writer;
}

bool Publisher::AutoenableCreatedEntities() const
{
    return core_->Use([this](dds::DomainParticipant&) { return publisher_->get_qos().entity_factory().autoenable_created_entities; });
}

void Publisher::SetAutoenableCreatedEntities(bool autoenable)
{
    core_->Use([&](dds::DomainParticipant&) {
        auto qos = publisher_->get_qos();
        qos.entity_factory().autoenable_created_entities = autoenable;
        Check(publisher_->set_qos(qos), "set_qos of publisher " + name_);
    });
}

void Publisher::Enable()
{
    Check(core_->Use([this](dds::DomainParticipant&) { return publisher_->enable(); }), "enable of publisher " + name_);
}

}  // namespace mw
