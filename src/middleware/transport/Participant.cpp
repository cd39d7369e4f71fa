#include "middleware/transport/Participant.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/ContentFilteredTopic.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include "core/log/EngineLog.h"
#include "middleware/transport/keys/KeyOnlyDataTransport.h"
#include "middleware/transport/ParticipantCore.h"
#include "middleware/transport/ParticipantListener.h"
#include "middleware/transport/RawTopicDataType.h"
#include "middleware/transport/udp/ReceiveQueueTransport.h"
#include "middleware/transport/udp/SampleSizeTransport.h"
#include "middleware/transport/udp/WellFormedTransport.h"
#include "middleware/transport/WriterHistory.h"
#include "middleware/transport/filter/SqlContentFilterFactory.h"
#include "middleware/transport/filter/SqlFilter.h"
#include "middleware/transport/qos/QosMapping.h"
#include "middleware/xml/TypeEquality.h"

namespace mw {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastrtps::types::ReturnCode_t;

namespace {

// Fast DDS's factory. Each participant holds it too: this function's static is built on first use,
// after an engine object with static storage, so it is destroyed before that engine closes its
// participant at exit.
std::shared_ptr<dds::DomainParticipantFactory> Factory()
{
    static const auto factory = [] {
        auto made = dds::DomainParticipantFactory::get_shared_instance();
        // Fast DDS 2.9 hands samples between participants of one process directly, and a reader whose
        // participant learns of such a writer after the writer learned of the reader then now and then
        // never receives anything from it. Participants of one process talk through their transports.
        // Set before the first participant, after the XML profiles (which may set library settings).
        made->load_profiles();
        using eprosima::fastrtps::xmlparser::XMLProfileManager;
        auto settings = XMLProfileManager::library_settings();
        settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
        XMLProfileManager::library_settings(settings);
        return made;
    }();
    return factory;
}

std::mutex lowLevelMutex;
LowLevelTransportMaker lowLevelTransport;

LowLevelTransportMaker LowLevelTransport()
{
    std::lock_guard lock(lowLevelMutex);
    return lowLevelTransport;
}

std::array<std::uint8_t, 12> PrefixOf(const Guid& guid)
{
    std::array<std::uint8_t, 12> prefix{};
    std::memcpy(prefix.data(), guid.data(), prefix.size());
    return prefix;
}

template <class T>
std::shared_ptr<T> Alive(const std::map<std::string, std::weak_ptr<T>>& map, const std::string& name)
{
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second.lock();
}

}  // namespace

std::string ReturnCodeName(const ReturnCode_t& code)
{
    switch (code()) {
    case ReturnCode_t::RETCODE_OK: return "OK";
    case ReturnCode_t::RETCODE_ERROR: return "ERROR";
    case ReturnCode_t::RETCODE_UNSUPPORTED: return "UNSUPPORTED";
    case ReturnCode_t::RETCODE_BAD_PARAMETER: return "BAD_PARAMETER";
    case ReturnCode_t::RETCODE_PRECONDITION_NOT_MET: return "PRECONDITION_NOT_MET";
    case ReturnCode_t::RETCODE_OUT_OF_RESOURCES: return "OUT_OF_RESOURCES";
    case ReturnCode_t::RETCODE_NOT_ENABLED: return "NOT_ENABLED";
    case ReturnCode_t::RETCODE_IMMUTABLE_POLICY: return "IMMUTABLE_POLICY";
    case ReturnCode_t::RETCODE_INCONSISTENT_POLICY: return "INCONSISTENT_POLICY";
    case ReturnCode_t::RETCODE_ALREADY_DELETED: return "ALREADY_DELETED";
    case ReturnCode_t::RETCODE_TIMEOUT: return "TIMEOUT";
    case ReturnCode_t::RETCODE_NO_DATA: return "NO_DATA";
    case ReturnCode_t::RETCODE_ILLEGAL_OPERATION: return "ILLEGAL_OPERATION";
    default: return "return code " + std::to_string(code());
    }
}

ParticipantCore::ParticipantCore() = default;

ParticipantCore::~ParticipantCore()
{
    Close();
}

void ParticipantCore::Close()
{
    std::vector<std::shared_ptr<void>> released;
    {
        std::unique_lock lock(lifecycle);
        if (closed) return;
        closed = true;
        // Deleting waits for Fast DDS's listener callbacks; ours never take this lock.
        if (participant) {
            std::set<dds::Publisher*> emptied;
            {
                std::lock_guard registry(registryMutex);
                emptied.swap(nativePublishers);
            }
            // Safe: no publisher goes meanwhile, as deleting one needs the lifecycle lock.
            for (auto* publisher : emptied) EmptyHistoriesBeforeDeletion(*publisher);
            const auto rc = participant->delete_contained_entities();
            if (rc != ReturnCode_t::RETCODE_OK)
                VT_LOG(Velorin::error, "Participant " + name + ": delete_contained_entities: " + ReturnCodeName(rc));
            const auto deleted = factory->delete_participant(participant);
            if (deleted != ReturnCode_t::RETCODE_OK)
                VT_LOG(Velorin::error, "Participant " + name + ": delete_participant: " + ReturnCodeName(deleted));
            participant = nullptr;
        }
        std::lock_guard registry(registryMutex);
        released.swap(kept);
        types.clear();
    }
    // Handles let go here see the participant closed and leave the deleted entities alone.
    released.clear();
}

std::uint16_t ParticipantCore::VendorOf(const std::array<std::uint8_t, 12>& prefix) const
{
    std::lock_guard lock(vendorMutex);
    auto it = vendors.find(prefix);
    return it == vendors.end() ? 0 : it->second;
}

void Participant::SetFactoryAutoenable(bool autoenable)
{
    dds::DomainParticipantFactoryQos qos;
    Factory()->get_qos(qos);
    qos.entity_factory().autoenable_created_entities = autoenable;
    Factory()->set_qos(qos);
}

void Participant::SetLowLevelTransport(LowLevelTransportMaker make)
{
    std::lock_guard lock(lowLevelMutex);
    lowLevelTransport = std::move(make);
}

std::shared_ptr<Participant> Participant::Create(std::int32_t domainId, const XmlTree& qos, const std::string& name)
{
    auto core = std::make_shared<ParticipantCore>();
    auto participantQos = BaseParticipantQos();
    ApplyParticipantQos(qos, participantQos);
    if (!name.empty()) participantQos.name(name);
    auto remoteKeys = core->remoteKeys;
    const KeyReader readKey = [remoteKeys](const Guid& writer, const SequenceNumber& sequence,
                                           std::span<const std::uint8_t> serializedKey, std::uint16_t vendorId,
                                           const std::optional<std::array<std::uint8_t, 16>>& sentHash, bool unregisters) {
        return remoteKeys->ReadKey(writer, sequence, serializedKey, WideCharSizeOf(vendorId), sentHash, unregisters);
    };
    const SampleReader readSample = [remoteKeys](const Guid& writer, const SequenceNumber& sequence,
                                                 std::span<const std::uint8_t> serialized, std::uint16_t vendorId,
                                                 bool unregisters) {
        remoteKeys->ReadSample(writer, sequence, serialized, WideCharSizeOf(vendorId), unregisters);
    };
    const DisposingFragment noteDisposing = [remoteKeys](const Guid& writer, const SequenceNumber& sequence,
                                                         std::uint16_t vendorId, bool disposes, bool unregisters) {
        remoteKeys->NoteDisposal(writer, sequence, WideCharSizeOf(vendorId), disposes, unregisters);
    };
    // Each transport becomes a chain of layers (udp/, keys/), from the socket up to Fast DDS:
    //   UDPv4 -> receive queue -> sample size -> key-only data -> well-formed -> Fast DDS.
    // The queue comes first so that a burst leaves the socket before any layer works on it; oversized
    // samples are refused before their fragments are taken for keys. The check of what Fast DDS reads
    // comes last, so that it sees what the layers below hand on as well as what the network sent.
    auto drops = std::make_shared<SenderDrops>();
    const auto lowLevel = LowLevelTransport();
    for (auto& transport : participantQos.transport().user_transports) {
        if (lowLevel) transport = lowLevel();
        auto queued = std::make_shared<ReceiveQueueTransportDescriptor>(transport);
        auto bounded = std::make_shared<SampleSizeTransportDescriptor>(queued, core->sampleBounds);
        auto keyed = std::make_shared<KeyOnlyDataTransportDescriptor>(bounded, readKey, readSample, noteDisposing);
        transport = std::make_shared<WellFormedTransportDescriptor>(keyed, drops, core->paddedSamples, core->writerNumbering);
    }
    core->name = participantQos.name().to_string();
    core->domainId = domainId;
    core->listener = std::make_unique<ParticipantListener>(*core);
    // Discovery callbacks only: data callbacks belong to the readers' own listeners.
    core->factory = Factory();
    core->participant = core->factory->create_participant(static_cast<dds::DomainId_t>(domainId), participantQos,
                                                            core->listener.get(), dds::StatusMask::none());
    if (!core->participant)
        throw TransportError("create_participant failed on domain " + std::to_string(domainId) +
                             " (the middleware's log tells why)");
    // This participant's own samples are written as Fast DDS writes wide characters.
    std::array<std::uint8_t, 12> ownPrefix{};
    std::copy_n(core->participant->guid().guidPrefix.value, ownPrefix.size(), ownPrefix.begin());
    {
        // Discovery already runs on Fast DDS's threads and records remote vendors into the same map.
        std::lock_guard lock(core->vendorMutex);
        core->vendors[ownPrefix] = kVendorEprosima;
    }
    ParticipantCore* raw = core.get();
    core->filterFactory = std::make_unique<SqlContentFilterFactory>([raw](const std::array<std::uint8_t, 12>& prefix) {
        // A writer evaluating a matched reader's filter gives no writer GUID: the sample is one of ours.
        if (prefix == std::array<std::uint8_t, 12>{}) return WideCharSizeOf(kVendorEprosima);
        return WideCharSizeOf(raw->VendorOf(prefix));
    });
    const auto rc = core->participant->register_content_filter_factory(kSqlFilterClassName, core->filterFactory.get());
    if (rc != ReturnCode_t::RETCODE_OK)
        throw TransportError("register_content_filter_factory: " + ReturnCodeName(rc));
    return std::shared_ptr<Participant>(new Participant(std::move(core)));
}

Participant::Participant(std::shared_ptr<ParticipantCore> core) : core_(std::move(core)) {}

Participant::~Participant()
{
    core_->Close();
}

const std::string& Participant::Name() const { return core_->name; }
std::int32_t Participant::DomainId() const { return core_->domainId; }

Guid Participant::ParticipantGuid() const
{
    return core_->Use([](dds::DomainParticipant& p) {
        Guid g{};
        std::memcpy(g.data(), p.guid().guidPrefix.value, 12);
        std::memcpy(g.data() + 12, p.guid().entityId.value, 4);
        return g;
    });
}

void Participant::Enable()
{
    const auto rc = core_->Use([](dds::DomainParticipant& p) { return p.enable(); });
    if (rc != ReturnCode_t::RETCODE_OK) throw TransportError("enable of participant " + Name() + ": " + ReturnCodeName(rc));
}

bool Participant::IsEnabled() const
{
    return core_->Use([](dds::DomainParticipant& p) { return p.is_enabled(); });
}

void Participant::RegisterType(const std::string& registeredName, const DynamicTypePtr& type)
{
    if (!type) throw TransportError("register_type '" + registeredName + "': no type");
    core_->Use([&](dds::DomainParticipant& p) {
        std::lock_guard lock(core_->registryMutex);
        if (auto it = core_->types.find(registeredName); it != core_->types.end()) {
            const auto* raw = dynamic_cast<const RawTopicDataType*>(it->second.get());
            if (raw && (raw->Type() == type || SameType(raw->Type(), type))) return;
            throw TransportError("register_type: the name '" + registeredName + "' is taken by another type");
        }
        dds::TypeSupport support(new RawTopicDataType(registeredName, type));
        const auto rc = p.register_type(support, registeredName);
        if (rc != ReturnCode_t::RETCODE_OK) throw TransportError("register_type '" + registeredName + "': " + ReturnCodeName(rc));
        core_->types.emplace(registeredName, support);
        core_->remoteKeys->AddType(registeredName, type);
        core_->sampleBounds->AddType(registeredName, type);
    });
}

DynamicTypePtr Participant::FindType(const std::string& registeredName) const
{
    std::lock_guard lock(core_->registryMutex);
    auto it = core_->types.find(registeredName);
    if (it == core_->types.end()) return nullptr;
    const auto* raw = dynamic_cast<const RawTopicDataType*>(it->second.get());
    return raw ? raw->Type() : nullptr;
}

std::shared_ptr<Topic> Participant::CreateTopic(const std::string& name, const std::string& registeredTypeName, const XmlTree& qos)
{
    core_->Use([](dds::DomainParticipant&) {});
    const auto type = FindType(registeredTypeName);
    if (!type) throw TransportError("create_topic '" + name + "': type '" + registeredTypeName + "' is not registered");
    if (LookupTopicDescription(name)) throw TransportError("create_topic: a topic named '" + name + "' already exists");
    dds::TopicQos topicQos = dds::TOPIC_QOS_DEFAULT;
    ApplyTopicQos(qos, topicQos);
    auto* native = core_->Use([&](dds::DomainParticipant& p) { return p.create_topic(name, registeredTypeName, topicQos); });
    if (!native) throw TransportError("create_topic '" + name + "' failed (the middleware's log tells why)");
    auto topic = std::make_shared<Topic>(core_, native, type);
    std::lock_guard lock(core_->registryMutex);
    core_->topics[name] = topic;
    return topic;
}

std::shared_ptr<TopicDescription> Participant::LookupTopicDescription(const std::string& name) const
{
    std::lock_guard lock(core_->registryMutex);
    return Alive(core_->topics, name);
}

std::shared_ptr<Topic> Participant::FindTopic(const std::string& name) const
{
    auto description = LookupTopicDescription(name);
    if (!description) return nullptr;
    auto topic = std::dynamic_pointer_cast<Topic>(description);
    if (!topic) throw TransportError("TopicDescription '" + name + "' is not a Topic");
    return topic;
}

std::shared_ptr<ContentFilteredTopic> Participant::FindContentFilteredTopic(const std::string& name) const
{
    auto description = LookupTopicDescription(name);
    if (!description) return nullptr;
    auto filtered = std::dynamic_pointer_cast<ContentFilteredTopic>(description);
    if (!filtered) throw TransportError("TopicDescription '" + name + "' is not a ContentFilteredTopic");
    return filtered;
}

std::shared_ptr<ContentFilteredTopic> Participant::CreateContentFilteredTopic(const std::string& name,
                                                                              const std::shared_ptr<Topic>& related,
                                                                              const std::string& expression,
                                                                              const std::vector<std::string>& parameters)
{
    core_->Use([](dds::DomainParticipant&) {});
    if (!related) throw TransportError("create_contentfilteredtopic '" + name + "': no related topic");
    // Checked here so that a bad expression is reported with its reason.
    SqlFilter check(related->Type(), expression, parameters);
    if (LookupTopicDescription(name)) throw TransportError("create_contentfilteredtopic: a topic named '" + name + "' already exists");
    auto* native = core_->Use([&](dds::DomainParticipant& p) {
        return p.create_contentfilteredtopic(name, related->NativeTopic(), expression, parameters, kSqlFilterClassName);
    });
    if (!native) throw TransportError("create_contentfilteredtopic '" + name + "' failed (the middleware's log tells why)");
    auto filtered = std::make_shared<ContentFilteredTopic>(core_, native, related, expression, parameters);
    std::lock_guard lock(core_->registryMutex);
    core_->topics[name] = filtered;
    return filtered;
}

std::shared_ptr<Publisher> Participant::CreatePublisher(const XmlTree& qos, const std::string& name)
{
    dds::PublisherQos publisherQos = dds::PUBLISHER_QOS_DEFAULT;
    ApplyPublisherQos(qos, publisherQos);
    auto* native = core_->Use([&](dds::DomainParticipant& p) { return p.create_publisher(publisherQos, nullptr, dds::StatusMask::none()); });
    if (!native) throw TransportError("create_publisher '" + name + "' failed");
    auto publisher = std::make_shared<Publisher>(core_, native, name);
    if (!name.empty()) {
        std::lock_guard lock(core_->registryMutex);
        core_->publishers[name] = publisher;
    }
    return publisher;
}

std::shared_ptr<Subscriber> Participant::CreateSubscriber(const XmlTree& qos, const std::string& name)
{
    dds::SubscriberQos subscriberQos = dds::SUBSCRIBER_QOS_DEFAULT;
    ApplySubscriberQos(qos, subscriberQos);
    auto* native = core_->Use([&](dds::DomainParticipant& p) { return p.create_subscriber(subscriberQos, nullptr, dds::StatusMask::none()); });
    if (!native) throw TransportError("create_subscriber '" + name + "' failed");
    auto subscriber = std::make_shared<Subscriber>(core_, native, name);
    if (!name.empty()) {
        std::lock_guard lock(core_->registryMutex);
        core_->subscribers[name] = subscriber;
    }
    return subscriber;
}

std::shared_ptr<Publisher> Participant::LookupPublisher(const std::string& name) const
{
    std::lock_guard lock(core_->registryMutex);
    return Alive(core_->publishers, name);
}

std::shared_ptr<Subscriber> Participant::LookupSubscriber(const std::string& name) const
{
    std::lock_guard lock(core_->registryMutex);
    return Alive(core_->subscribers, name);
}

std::shared_ptr<DataReader> Participant::LookupDataReader(const std::string& fullName) const
{
    std::lock_guard lock(core_->registryMutex);
    return Alive(core_->readers, fullName);
}

std::shared_ptr<DataWriter> Participant::LookupDataWriter(const std::string& fullName) const
{
    std::lock_guard lock(core_->registryMutex);
    return Alive(core_->writers, fullName);
}

void Participant::Keep(std::shared_ptr<void> entity)
{
    std::shared_lock lifecycle(core_->lifecycle);
    if (core_->closed) throw AlreadyClosedError();
    std::lock_guard lock(core_->registryMutex);
    core_->kept.push_back(std::move(entity));
}

const std::shared_ptr<PublicationReader>& Participant::Publications() const
{
    return core_->publications;
}

std::uint16_t Participant::VendorOf(const Guid& guid) const
{
    return core_->VendorOf(PrefixOf(guid));
}

void Participant::Close()
{
    core_->Close();
}

bool Participant::IsClosed() const
{
    std::shared_lock lock(core_->lifecycle);
    return core_->closed;
}

}  // namespace mw
