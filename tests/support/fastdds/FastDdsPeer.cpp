/*
 * A Fast DDS participant for tests, with one publisher and one subscriber, whose topics use
 * RawType: sample bytes that are already serialized pass through unchanged, and keys come from
 * mw::KeyHashOfSerialized. Participant, DataWriter and DataReader all hold one ParticipantState
 * through shared_ptr, so the Fast DDS entities are deleted only when the last of them goes. A type
 * name must be registered with RegisterType before CreateWriter or CreateReader names it. Each
 * topic is made on first use and cached. Take converts Fast DDS samples and their SampleInfo into
 * mw::ReceivedSample.
 */
#include "support/fastdds/FastDdsPeer.h"

#include <fastdds/dds/core/LoanableSequence.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/log/Log.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "middleware/transport/keys/SerializedKey.h"

namespace fastddspeer {

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastrtps::rtps;
using eprosima::fastrtps::types::ReturnCode_t;

namespace {

// The bytes of a sample as written, or as Fast DDS hands them over on a loan.
struct RawSample {
    // Owned bytes, filled for samples this peer writes.
    std::vector<std::uint8_t> bytes;
    // Points into a Fast DDS payload on a loan, so it is valid only until that loan is returned.
    std::span<const std::uint8_t> view;
    // A set view (non-null data, as deserialize leaves it) wins over bytes; a fresh or written
    // sample has a null view and uses bytes.
    std::span<const std::uint8_t> Serialized() const { return view.data() ? view : std::span<const std::uint8_t>(bytes); }
};

// Its serialize and deserialize do no encoding: the payload is the CDR stream, including its
// 4-byte encapsulation header.
class RawType : public dds::TopicDataType {
public:
    RawType(const std::string& name, mw::DynamicTypePtr type) : type_(std::move(type))
    {
        setName(name.c_str());
        m_typeSize = 1024;
        // getKey below returns false when the type has no key.
        m_isGetKeyDefined = mw::HasKey(type_);
        // Cyclone DDS peers refuse the type information Fast DDS 2.9 builds.
        auto_fill_type_object(false);
        auto_fill_type_information(false);
    }

    bool serialize(void* data, rtps::SerializedPayload_t* payload) override
    {
        const auto& bytes = static_cast<RawSample*>(data)->bytes;
        // Fewer than 4 bytes cannot hold the encapsulation header that bytes[1] is read from; a
        // sample too large for the payload is refused rather than cut.
        if (bytes.size() < 4 || bytes.size() > payload->max_size) return false;
        std::memcpy(payload->data, bytes.data(), bytes.size());
        payload->length = static_cast<std::uint32_t>(bytes.size());
        // The low bit of the header's second byte picks the byte order, e.g. a header 00 01 gives
        // CDR_LE.
        payload->encapsulation = (bytes[1] & 1) ? CDR_LE : CDR_BE;
        return true;
    }
    bool deserialize(rtps::SerializedPayload_t* payload, void* data) override
    {
        auto& sample = *static_cast<RawSample*>(data);
        sample.bytes.clear();
        // No copy: the sample only points into the payload, which is why Take copies the bytes
        // before it returns the loan.
        sample.view = std::span<const std::uint8_t>(payload->data, payload->length);
        return true;
    }
    std::function<std::uint32_t()> getSerializedSizeProvider(void* data) override
    {
        // Matches what serialize copies, since written samples always carry their data in bytes.
        return [data] { return static_cast<std::uint32_t>(static_cast<RawSample*>(data)->bytes.size()); };
    }
    void* createData() override { return new RawSample(); }
    void deleteData(void* data) override { delete static_cast<RawSample*>(data); }
    bool getKey(void* data, rtps::InstanceHandle_t* handle, bool) override
    {
        if (!m_isGetKeyDefined) return false;
        try {
            // Serialized() makes this work both for written samples (bytes) and received ones
            // (view).
            const auto hash = mw::KeyHashOfSerialized(type_, static_cast<RawSample*>(data)->Serialized());
            for (std::size_t i = 0; i < hash.size(); ++i) handle->value[i] = hash[i];
        } catch (const std::exception&) {
            *handle = rtps::InstanceHandle_t();
        }
        return true;
    }

private:
    mw::DynamicTypePtr type_;
};

FASTDDS_SEQUENCE(RawSampleSeq, RawSample);

std::shared_ptr<dds::DomainParticipantFactory> Factory()
{
    // Initialized once per process, on the first call; the shared_ptr keeps the factory alive
    // while any participant uses it.
    static const auto factory = [] {
        auto made = dds::DomainParticipantFactory::get_shared_instance();
        // Quiet, and participants of one process talk through their transports.
        dds::Log::ClearConsumers();
        made->load_profiles();
        using eprosima::fastrtps::xmlparser::XMLProfileManager;
        auto settings = XMLProfileManager::library_settings();
        // With intraprocess delivery off, participants in this process reach each other only
        // through UDP, like separate peers.
        settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
        XMLProfileManager::library_settings(settings);
        return made;
    }();
    return factory;
}

std::string KindOf(const mw::XmlTree& policy)
{
    std::string text(policy.ChildText("kind"));
    // Both "DDS_RELIABLE_RELIABILITY_QOS" and "RELIABLE_RELIABILITY_QOS" become the latter.
    if (text.rfind("DDS_", 0) == 0) text.erase(0, 4);
    return text;
}

std::int32_t Number(std::string_view text)
{
    // Unlimited lengths map to 0, the same value Unlimited sets; any other text that is not a
    // number makes std::stoi throw.
    if (text == "LENGTH_UNLIMITED" || text == "-1") return 0;
    return std::stoi(std::string(text));
}

template <class Qos>
void Apply(const mw::XmlTree& element, Qos& qos)
{
    for (const auto& policy : element.children) {
        if (policy.name == "reliability" && policy.Child("kind")) {
            // Every kind other than RELIABLE gives BEST_EFFORT.
            qos.reliability().kind = KindOf(policy) == "RELIABLE_RELIABILITY_QOS" ? dds::RELIABLE_RELIABILITY_QOS
                                                                                 : dds::BEST_EFFORT_RELIABILITY_QOS;
        } else if (policy.name == "durability") {
            // Every kind other than TRANSIENT_LOCAL, PERSISTENT and TRANSIENT included, gives
            // VOLATILE.
            qos.durability().kind = KindOf(policy) == "TRANSIENT_LOCAL_DURABILITY_QOS" ? dds::TRANSIENT_LOCAL_DURABILITY_QOS
                                                                                      : dds::VOLATILE_DURABILITY_QOS;
        } else if (policy.name == "history") {
            if (policy.Child("kind"))
                qos.history().kind = KindOf(policy) == "KEEP_ALL_HISTORY_QOS" ? dds::KEEP_ALL_HISTORY_QOS : dds::KEEP_LAST_HISTORY_QOS;
            if (policy.Child("depth")) qos.history().depth = Number(policy.ChildText("depth"));
        } else if (policy.name == "resource_limits") {
            if (policy.Child("max_samples")) qos.resource_limits().max_samples = Number(policy.ChildText("max_samples"));
            if (policy.Child("max_instances")) qos.resource_limits().max_instances = Number(policy.ChildText("max_instances"));
            if (policy.Child("max_samples_per_instance"))
                qos.resource_limits().max_samples_per_instance = Number(policy.ChildText("max_samples_per_instance"));
        }
    }
}

template <class Qos>
void Unlimited(Qos& qos)
{
    // Called before Apply, so limits the QoS element does not name stay at 0.
    qos.resource_limits().max_samples = 0;
    qos.resource_limits().max_instances = 0;
    qos.resource_limits().max_samples_per_instance = 0;
}

mw::Guid GuidOf(const rtps::GUID_t& guid)
{
    mw::Guid bytes{};
    // An unknown GUID gives a value-initialized mw::Guid.
    if (guid == rtps::GUID_t::unknown()) return bytes;
    // 12 bytes of prefix, then 4 of entity id: 16 in all.
    std::memcpy(bytes.data(), guid.guidPrefix.value, 12);
    std::memcpy(bytes.data() + 12, guid.entityId.value, 4);
    return bytes;
}

mw::SequenceNumber SequenceOf(const rtps::SequenceNumber_t& sn)
{
    if (sn == rtps::SequenceNumber_t::unknown()) return {};
    return {sn.high, sn.low};
}

mw::Time TimeOf(const eprosima::fastrtps::rtps::Time_t& t)
{
    return {t.seconds(), t.nanosec()};
}

void Check(const ReturnCode_t& rc, const char* operation)
{
    // For example "Fast DDS peer: write failed (N)", where N is the numeric return code.
    if (rc != ReturnCode_t::RETCODE_OK) throw std::runtime_error(std::string("Fast DDS peer: ") + operation + " failed (" + std::to_string(rc()) + ")");
}

}  // namespace

// Deleted after the Participant and every writer and reader made from it are gone. mutex guards
// types and topics.
struct ParticipantState {
    ~ParticipantState();

    std::shared_ptr<dds::DomainParticipantFactory> factory;
    dds::DomainParticipant* participant = nullptr;
    dds::Publisher* publisher = nullptr;
    dds::Subscriber* subscriber = nullptr;
    std::mutex mutex;
    std::map<std::string, dds::TypeSupport> types;
    std::map<std::string, dds::Topic*> topics;

    dds::Topic* TopicOf(const std::string& topic, const std::string& typeName)
    {
        std::lock_guard lock(mutex);
        // A cached topic is returned even when typeName differs from the one it was made with.
        if (auto it = topics.find(topic); it != topics.end()) return it->second;
        // Fails, and so throws, when typeName was not registered with RegisterType.
        auto* made = participant->create_topic(topic, typeName, dds::TOPIC_QOS_DEFAULT);
        if (!made) throw std::runtime_error("Fast DDS peer: create_topic " + topic + " failed");
        topics[topic] = made;
        return made;
    }
};

struct WriterState {
    std::shared_ptr<ParticipantState> participant;
    dds::DataWriter* writer = nullptr;
};

struct ReaderState {
    std::shared_ptr<ParticipantState> participant;
    dds::DataReader* reader = nullptr;
};

DataWriter::DataWriter(std::unique_ptr<WriterState> state) : state_(std::move(state)) {}

DataWriter::~DataWriter()
{
    // Emptied first: Fast DDS 2.9.1 can spin in a periodic heartbeat while it releases a history.
    std::size_t removed = 0;
    // Its return code is ignored: the writer is deleted either way.
    static_cast<void>(state_->writer->clear_history(&removed));
    // The publisher is still alive because WriterState holds the ParticipantState.
    state_->participant->publisher->delete_datawriter(state_->writer);
}

void DataWriter::Write(std::span<const std::uint8_t> serialized)
{
    RawSample sample;
    // serialize reads bytes, so the caller's span is copied into the sample.
    sample.bytes.assign(serialized.begin(), serialized.end());
    Check(state_->writer->write(&sample, rtps::c_InstanceHandle_Unknown), "write");
}

void DataWriter::Dispose(std::span<const std::uint8_t> serialized)
{
    RawSample sample;
    sample.bytes.assign(serialized.begin(), serialized.end());
    // Fast DDS 2.9 refuses to dispose an instance not registered before.
    state_->writer->register_instance(&sample);
    Check(state_->writer->dispose(&sample, rtps::c_InstanceHandle_Unknown), "dispose");
}

void DataWriter::Unregister(std::span<const std::uint8_t> serialized)
{
    RawSample sample;
    sample.bytes.assign(serialized.begin(), serialized.end());
    Check(state_->writer->unregister_instance(&sample, rtps::c_InstanceHandle_Unknown), "unregister");
}

std::int32_t DataWriter::MatchedReaders() const
{
    dds::PublicationMatchedStatus status;
    state_->writer->get_publication_matched_status(status);
    // Only readers matched now, not all that have ever matched.
    return status.current_count;
}

mw::Guid DataWriter::WriterGuid() const
{
    return GuidOf(state_->writer->guid());
}

bool DataWriter::WaitForAcknowledgments(double seconds)
{
    const auto whole = static_cast<std::int32_t>(seconds);
    // For example, 2.5 s gives whole = 2 and nanos = 500000000.
    const auto nanos = static_cast<std::uint32_t>((seconds - whole) * 1e9);
    // A timeout or any other code gives false.
    return state_->writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(whole, nanos)) == ReturnCode_t::RETCODE_OK;
}

DataReader::DataReader(std::unique_ptr<ReaderState> state) : state_(std::move(state)) {}

DataReader::~DataReader()
{
    state_->participant->subscriber->delete_datareader(state_->reader);
}

std::vector<mw::ReceivedSample> DataReader::Take(std::size_t maxSamples)
{
    std::vector<mw::ReceivedSample> taken;
    RawSampleSeq batch;
    dds::SampleInfoSeq infos;
    // Takes in batches of at most 1000. For example, maxSamples 2500 asks for 1000, 1000, then
    // 500, and stops early when take fails or a batch comes back short.
    while (taken.size() < maxSamples) {
        const auto most = static_cast<std::int32_t>(std::min<std::size_t>(maxSamples - taken.size(), 1000));
        // The sequences start empty, so take loans them; no data returns a code other than OK and
        // ends the loop.
        if (state_->reader->take(batch, infos, most) != ReturnCode_t::RETCODE_OK) break;
        for (dds::LoanableCollection::size_type i = 0; i < batch.length(); ++i) {
            mw::ReceivedSample sample;
            const auto& in = infos[i];
            auto& out = sample.info;
            out.sample_state = static_cast<std::uint32_t>(in.sample_state);
            out.view_state = static_cast<std::uint32_t>(in.view_state);
            out.instance_state = static_cast<std::uint32_t>(in.instance_state);
            out.source_timestamp = TimeOf(in.source_timestamp);
            out.reception_timestamp = TimeOf(in.reception_timestamp);
            for (std::size_t b = 0; b < out.instance_handle.value.size(); ++b) out.instance_handle.value[b] = in.instance_handle.value[b];
            out.instance_handle.valid = in.instance_handle.isDefined();
            out.valid_data = in.valid_data;
            out.source_guid = GuidOf(in.sample_identity.writer_guid());
            // The publication handle is built from the writer's GUID and marked valid.
            out.publication_handle = {out.source_guid, true};
            out.publication_sequence_number = SequenceOf(in.sample_identity.sequence_number());
            // Samples without data, such as dispose or unregister notices, keep empty data.
            if (in.valid_data) {
                // The bytes are copied now, because the view points into the loan returned below.
                const auto bytes = batch[i].Serialized();
                sample.data.assign(bytes.begin(), bytes.end());
            }
            sample.vendorId = 0;
            taken.push_back(std::move(sample));
        }
        const auto got = batch.length();
        // The loan is returned for every batch, so batch and infos can be reused by the next take.
        state_->reader->return_loan(batch, infos);
        // A batch shorter than requested means the reader is empty.
        if (got < most) break;
    }
    return taken;
}

std::int32_t DataReader::MatchedWriters() const
{
    dds::SubscriptionMatchedStatus status;
    state_->reader->get_subscription_matched_status(status);
    return status.current_count;
}

Participant::Participant(std::int32_t domainId, const std::string& name) : state_(std::make_shared<ParticipantState>())
{
    auto& s = *state_;
    s.factory = Factory();
    dds::DomainParticipantQos qos = dds::PARTICIPANT_QOS_DEFAULT;
    qos.name(name);
    // Only the UDPv4 transport below is used; 4u << 20 gives a receive buffer of 4194304 bytes.
    qos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->receiveBufferSize = 4u << 20;
    qos.transport().user_transports.push_back(udp);
    s.participant = s.factory->create_participant(static_cast<dds::DomainId_t>(domainId), qos);
    if (!s.participant) {
        // The state has no participant, so its destructor returns early.
        state_.reset();
        throw std::runtime_error("Fast DDS peer: create_participant failed");
    }
    // Participants made while an engine's process-wide setting disables new ones: this one is enabled.
    s.participant->enable();
    s.publisher = s.participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    s.subscriber = s.participant->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
    // When this throws, state_ is destroyed and its destructor deletes the participant made above.
    if (!s.publisher || !s.subscriber) throw std::runtime_error("Fast DDS peer: create_publisher/subscriber failed");
}

Participant::~Participant() = default;

// Each writer's history is cleared before any entity is deleted, as in DataWriter's destructor.
// The participant is then deleted through the factory the state holds.
ParticipantState::~ParticipantState()
{
    if (!participant) return;
    if (publisher) {
        std::vector<dds::DataWriter*> writers;
        publisher->get_datawriters(writers);
        for (auto* writer : writers) {
            std::size_t removed = 0;
            static_cast<void>(writer->clear_history(&removed));
        }
    }
    participant->delete_contained_entities();
    factory->delete_participant(participant);
}

void Participant::RegisterType(const std::string& name, const mw::DynamicTypePtr& type)
{
    std::lock_guard lock(state_->mutex);
    // A name already registered is ignored, even if its type differs.
    if (state_->types.count(name)) return;
    // TypeSupport takes ownership of the RawType.
    dds::TypeSupport support(new RawType(name, type));
    Check(state_->participant->register_type(support, name), "register_type");
    state_->types.emplace(name, support);
}

std::shared_ptr<DataWriter> Participant::CreateWriter(const std::string& topic, const std::string& typeName, const mw::XmlTree& qos)
{
    auto& s = *state_;
    dds::DataWriterQos writerQos = dds::DATAWRITER_QOS_DEFAULT;
    // Limits start at 0, and Apply then overrides whatever the element names.
    Unlimited(writerQos);
    Apply(qos, writerQos);
    auto* writer = s.publisher->create_datawriter(s.TopicOf(topic, typeName), writerQos);
    if (!writer) throw std::runtime_error("Fast DDS peer: create_datawriter on " + topic + " failed");
    auto state = std::make_unique<WriterState>();
    // The writer holds a share of the participant state, which keeps the publisher alive for its
    // destructor.
    state->participant = state_;
    state->writer = writer;
    return std::make_shared<DataWriter>(std::move(state));
}

std::shared_ptr<DataReader> Participant::CreateReader(const std::string& topic, const std::string& typeName, const mw::XmlTree& qos)
{
    auto& s = *state_;
    dds::DataReaderQos readerQos = dds::DATAREADER_QOS_DEFAULT;
    Unlimited(readerQos);
    Apply(qos, readerQos);
    auto* reader = s.subscriber->create_datareader(s.TopicOf(topic, typeName), readerQos);
    if (!reader) throw std::runtime_error("Fast DDS peer: create_datareader on " + topic + " failed");
    auto state = std::make_unique<ReaderState>();
    // The reader holds a share of the participant state, which keeps the subscriber alive for its
    // destructor.
    state->participant = state_;
    state->reader = reader;
    return std::make_shared<DataReader>(std::move(state));
}

mw::Guid Participant::ParticipantGuid() const
{
    return GuidOf(state_->participant->guid());
}

}  // namespace fastddspeer
