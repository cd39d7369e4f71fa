/*
 * Creates and runs a DDS participant on Cyclone DDS, keeping its shared state in a ParticipantCore
 * that every child entity also holds. Create fills the core from XML QoS and takes a domain lease.
 * It then makes the native participant, a probe topic whose sertype answers vendor and
 * acknowledgment queries, and the builtin-topic readers. Lookups use name-keyed maps of weak
 * pointers under registryMutex, so the registry keeps nothing alive; Keep is the way to hold an
 * object until close. Close tears down in a set order and releases held objects after its locks
 * are gone.
 */
#include "middleware/transport/Participant.h"

#include <dds/ddsi/ddsi_sertype.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/log/EngineLog.h"
#include "core/log/RemoteNames.h"
#include "middleware/transport/ParticipantCore.h"
#include "middleware/transport/cyclone/BuiltinTopics.h"
#include "middleware/transport/cyclone/CycloneFacts.h"
#include "middleware/transport/cyclone/Domains.h"
#include "middleware/transport/cyclone/SerializedType.h"
#include "middleware/transport/filter/SqlFilter.h"
#include "middleware/transport/qos/QosMapping.h"
#include "middleware/xml/TypeEquality.h"

namespace mw {

namespace {

// Process-wide, defaulting to true: decides whether each participant created afterwards starts
// enabled.
std::atomic<bool> factoryAutoenable{true};

// The first 12 bytes of a GUID, the participant's prefix, used for vendor lookup.
std::array<std::uint8_t, 12> PrefixOf(const Guid& guid)
{
    std::array<std::uint8_t, 12> prefix{};
    std::memcpy(prefix.data(), guid.data(), prefix.size());
    return prefix;
}

// A missing name and an entity already destroyed both yield null.
template <class T>
std::shared_ptr<T> Alive(const std::map<std::string, std::weak_ptr<T>>& map, const std::string& name)
{
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second.lock();
}

// A topic of the participant's own that nothing reads or writes: its registered sertype reaches the
// domain, whose knowledge of remote participants (their vendors) the API does not tell.
constexpr const char* kDomainProbeTopic = "VelorinTessalink_DomainProbe";

// Registers an empty structure type under the probe topic. It returns an extra reference to the
// sertype, which Close releases, or null if the topic could not be made.
ddsi_sertype* ProbeDomain(dds_entity_t participant)
{
    auto type = DynamicType::Structure("VelorinTessalink::DomainProbe", {});
    ddsi_sertype* sertype = NewSerializedType("VelorinTessalink::DomainProbe", type);
    const dds_entity_t topic = dds_create_topic_sertype(participant, kDomainProbeTopic, &sertype, nullptr, nullptr, nullptr);
    if (topic < 0) {
        // Not taken over: ours to free.
        ddsi_sertype_unref(sertype);
        return nullptr;
    }
    // Held until the participant closes, beyond the topic entity's own reference.
    return ddsi_sertype_ref(sertype);
}

}  // namespace

// Listed codes map to their bare names. Any other code gives "return code " plus the number and
// Cyclone's own text in parentheses.
std::string ReturnCodeName(dds_return_t code)
{
    switch (code) {
    case DDS_RETCODE_OK: return "OK";
    case DDS_RETCODE_ERROR: return "ERROR";
    case DDS_RETCODE_UNSUPPORTED: return "UNSUPPORTED";
    case DDS_RETCODE_BAD_PARAMETER: return "BAD_PARAMETER";
    case DDS_RETCODE_PRECONDITION_NOT_MET: return "PRECONDITION_NOT_MET";
    case DDS_RETCODE_OUT_OF_RESOURCES: return "OUT_OF_RESOURCES";
    case DDS_RETCODE_NOT_ENABLED: return "NOT_ENABLED";
    case DDS_RETCODE_IMMUTABLE_POLICY: return "IMMUTABLE_POLICY";
    case DDS_RETCODE_INCONSISTENT_POLICY: return "INCONSISTENT_POLICY";
    case DDS_RETCODE_ALREADY_DELETED: return "ALREADY_DELETED";
    case DDS_RETCODE_TIMEOUT: return "TIMEOUT";
    case DDS_RETCODE_NO_DATA: return "NO_DATA";
    case DDS_RETCODE_ILLEGAL_OPERATION: return "ILLEGAL_OPERATION";
    default: return std::string("return code ") + std::to_string(code) + " (" + dds_strretcode(code) + ")";
    }
}

ParticipantCore::ParticipantCore() = default;

ParticipantCore::~ParticipantCore()
{
    Close();
}

// closing is raised before lifecycle is taken, so a write waiting for room stops with
// AlreadyClosedError. closed makes every later call return at once. The kept objects, the builtins
// and the lease are destroyed only after the lifecycle lock is released.
void ParticipantCore::Close()
{
    std::vector<std::shared_ptr<void>> released;
    std::shared_ptr<DomainLease> lease;
    closing = true;
    {
        std::unique_lock lock(lifecycle);
        if (closed) return;
        closed = true;
        if (participant > 0) {
            std::vector<std::shared_ptr<DataWriter>> live;
            {
                std::lock_guard registry(registryMutex);
                for (const auto& entry : writers)
                    if (auto writer = entry.second.lock()) live.push_back(std::move(writer));
            }
            // Reported while the native writers still exist, because deleting the participant
            // deletes its children.
            for (const auto& writer : live) writer->ReportUnacknowledged();
            // Deleting waits for Cyclone's listener and history callbacks; ours never take this lock.
            const dds_return_t rc = dds_delete(participant);
            if (rc != DDS_RETCODE_OK && rc != DDS_RETCODE_ALREADY_DELETED)
                VT_LOG(Velorin::error, "Participant " + name + ": delete: " + ReturnCodeName(rc));
            // Forget runs after the deletion; the builtins object itself is destroyed only after
            // the lifecycle lock is released.
            if (builtins) builtins->Forget();
            participant = 0;
        }
        if (anySertype) {
            ddsi_sertype_unref(anySertype);
            anySertype = nullptr;
        }
        // The kept objects, type registry and domain lease are moved out under registryMutex, so
        // their destructors run after both locks are gone.
        std::lock_guard registry(registryMutex);
        released.swap(kept);
        types.clear();
        lease = std::move(domain);
    }
    builtins.reset();
    // Handles let go here see the participant closed and leave the deleted entities alone.
    released.clear();
    // The domain goes with its last participant.
    lease.reset();
}

// The participant's own prefix answers kVendorEclipse without a query; any other prefix is looked
// up through the probe sertype.
std::uint16_t ParticipantCore::VendorOf(const std::array<std::uint8_t, 12>& prefix) const
{
    if (std::memcmp(prefix.data(), guid.data(), prefix.size()) == 0) return kVendorEclipse;
    return vt_announced_vendor(anySertype, prefix.data());
}

// The caller holds registryMutex. Nothing happens unless the participant autoenables. Otherwise
// each live, still-disabled group is enabled, and each group then enables its endpoints where its
// own autoenable says so.
void ParticipantCore::EnableChildrenLocked()
{
    if (!autoenable) return;
    for (const auto& weak : allPublishers)
        if (auto publisher = weak.lock(); publisher && !publisher->enabled_) publisher->EnableLocked();
    for (const auto& weak : allSubscribers)
        if (auto subscriber = weak.lock(); subscriber && !subscriber->enabled_) subscriber->EnableLocked();
}

void Participant::SetFactoryAutoenable(bool autoenable)
{
    factoryAutoenable.store(autoenable);
}

// A non-empty name overrides the one from QoS and also becomes the Cyclone entity name. The domain
// lease is taken before the participant is made.
std::shared_ptr<Participant> Participant::Create(std::int32_t domainId, const XmlTree& qos, const std::string& name)
{
    ParticipantSettings settings;
    ApplyParticipantQos(qos, settings);
    if (!name.empty()) settings.name = name;
    auto core = std::make_shared<ParticipantCore>();
    core->name = settings.name;
    core->domainId = domainId;
    core->autoenable = settings.autoenable;
    core->enabled = factoryAutoenable.load();
    core->domain = AcquireDomain(domainId, settings);
    if (!settings.name.empty()) dds_qset_entity_name(settings.qos.get(), settings.name.c_str());
    core->participant = dds_create_participant(static_cast<dds_domainid_t>(domainId), settings.qos.get(), nullptr);
    if (core->participant < 0) {
        const dds_return_t rc = core->participant;
        // Reset to 0 so the Close run by the core's destructor, when the core is dropped during
        // the throw, deletes nothing.
        core->participant = 0;
        throw TransportError("create_participant failed on domain " + std::to_string(domainId) + ": " + ReturnCodeName(rc) +
                             " (the middleware's log tells why)");
    }
    dds_guid_t guid;
    if (dds_get_guid(core->participant, &guid) == DDS_RETCODE_OK) std::memcpy(core->guid.data(), guid.v, core->guid.size());
    core->anySertype = ProbeDomain(core->participant);
    ParticipantCore* raw = core.get();
    // The callback reaches the core through a raw pointer. That is sound here because Close resets
    // builtins before it returns, and the core's destructor runs Close.
    core->builtins = std::make_unique<BuiltinTopicReaders>(
        core->participant, core->guid, core->publications, core->refusals,
        [raw](const std::array<std::uint8_t, 12>& prefix) { return raw->VendorOf(prefix); });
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
    return core_->Use([this] { return core_->guid; });
}

// A second call is a no-op; the first also enables children as EnableChildrenLocked decides.
void Participant::Enable()
{
    core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        if (core_->enabled) return;
        core_->enabled = true;
        core_->EnableChildrenLocked();
    });
}

bool Participant::IsEnabled() const
{
    return core_->Use([this] {
        std::lock_guard lock(core_->registryMutex);
        return core_->enabled;
    });
}

// Re-registering a name succeeds silently for the same pointer or a type SameType accepts. A
// different type under a taken name throws. A null type is refused before the participant is even
// checked.
void Participant::RegisterType(const std::string& registeredName, const DynamicTypePtr& type)
{
    if (!type) throw TransportError("register_type '" + registeredName + "': no type");
    core_->Use([&] {
        std::lock_guard lock(core_->registryMutex);
        if (auto it = core_->types.find(registeredName); it != core_->types.end()) {
            if (it->second.type == type || SameType(it->second.type, type)) return;
            throw TransportError("register_type: the name '" + registeredName + "' is taken by another type");
        }
        core_->types.emplace(registeredName, ParticipantCore::RegisteredType{type});
    });
}

DynamicTypePtr Participant::FindType(const std::string& registeredName) const
{
    std::lock_guard lock(core_->registryMutex);
    auto it = core_->types.find(registeredName);
    return it == core_->types.end() ? nullptr : it->second.type;
}

std::shared_ptr<Topic> Participant::CreateTopic(const std::string& name, const std::string& registeredTypeName, const XmlTree& qos)
{
    // A Use with an empty body checks that the participant is still open before any work starts.
    core_->Use([] {});
    const auto type = FindType(registeredTypeName);
    if (!type) throw TransportError("create_topic '" + name + "': type '" + registeredTypeName + "' is not registered");
    // Plain and content-filtered topics share one name map, so either kind blocks the name.
    if (LookupTopicDescription(name)) throw TransportError("create_topic: a topic named '" + name + "' already exists");
    QosPtr topicQos = NewQos();
    ApplyTopicQos(qos, topicQos.get());
    const dds_entity_t native = core_->Use([&] {
        ddsi_sertype* sertype = NewSerializedType(registeredTypeName, type);
        const dds_entity_t topic = dds_create_topic_sertype(core_->participant, name.c_str(), &sertype, topicQos.get(), nullptr, nullptr);
        // Refused before Cyclone took the sertype over (our sertypes carry no type information to fail on).
        if (topic < 0) ddsi_sertype_unref(sertype);
        return topic;
    });
    if (native < 0)
        throw TransportError("create_topic '" + name + "' failed: " + ReturnCodeName(native) +
                             (native == DDS_RETCODE_BAD_PARAMETER ? " (Cyclone DDS takes topic names of letters, digits, '_' and '/')" : ""));
    // The registry keeps only a weak pointer; the returned handle owns the topic.
    auto topic = std::make_shared<Topic>(core_, native, name, registeredTypeName, type);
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
    // A name held by the other kind of description throws instead of returning null.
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
    core_->Use([] {});
    if (!related) throw TransportError("create_contentfilteredtopic '" + name + "': no related topic");
    // Checked here so that a bad expression is reported with its reason.
    SqlFilter check(related->Type(), expression, parameters);
    if (LookupTopicDescription(name)) throw TransportError("create_contentfilteredtopic: a topic named '" + name + "' already exists");
    auto filtered = std::make_shared<ContentFilteredTopic>(core_, name, related, expression, parameters);
    std::lock_guard lock(core_->registryMutex);
    core_->topics[name] = filtered;
    return filtered;
}

std::shared_ptr<Publisher> Participant::CreatePublisher(const XmlTree& qos, const std::string& name)
{
    GroupSettings settings;
    ApplyPublisherQos(qos, settings);
    const dds_entity_t native = core_->Use([&] { return dds_create_publisher(core_->participant, settings.qos.get(), nullptr); });
    if (native < 0) throw TransportError("create_publisher '" + name + "' failed: " + ReturnCodeName(native));
    auto publisher = std::make_shared<Publisher>(core_, native, name, settings.autoenable);
    std::lock_guard lock(core_->registryMutex);
    core_->allPublishers.push_back(publisher);
    // Every publisher goes into allPublishers for a later Participant::Enable. It is enabled now
    // only when the participant is enabled and autoenables, and only named ones can be looked up.
    if (core_->enabled && core_->autoenable) publisher->EnableLocked();
    if (!name.empty()) core_->publishers[name] = publisher;
    return publisher;
}

std::shared_ptr<Subscriber> Participant::CreateSubscriber(const XmlTree& qos, const std::string& name)
{
    GroupSettings settings;
    ApplySubscriberQos(qos, settings);
    const dds_entity_t native = core_->Use([&] { return dds_create_subscriber(core_->participant, settings.qos.get(), nullptr); });
    if (native < 0) throw TransportError("create_subscriber '" + name + "' failed: " + ReturnCodeName(native));
    auto subscriber = std::make_shared<Subscriber>(core_, native, name, settings.autoenable);
    std::lock_guard lock(core_->registryMutex);
    core_->allSubscribers.push_back(subscriber);
    // Same rule as for publishers: always in allSubscribers, enabled now only under an enabled,
    // autoenabling participant, and looked up only by a non-empty name.
    if (core_->enabled && core_->autoenable) subscriber->EnableLocked();
    if (!name.empty()) core_->subscribers[name] = subscriber;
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

// Holds any object until Close releases it, after the participant is deleted. Once closed, it
// throws instead.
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

// Only raises closing, so waiting writes give up; nothing is deleted and Close still has to run.
void Participant::BeginClose()
{
    core_->closing = true;
}

// True only once Close has started its teardown; BeginClose alone leaves it false.
bool Participant::IsClosed() const
{
    std::shared_lock lock(core_->lifecycle);
    return core_->closed;
}

}  // namespace mw
