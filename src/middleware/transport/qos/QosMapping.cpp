#include "middleware/transport/qos/QosMapping.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <cstring>
#include <set>

#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/utils/IPLocator.h>

#include "core/log/EngineLog.h"

namespace mw {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastrtps::Duration_t;
using eprosima::fastrtps::rtps::IPLocator;
using eprosima::fastrtps::rtps::Locator_t;

namespace {

using Handler = std::function<void(const XmlTree&)>;
using Handlers = std::map<std::string, Handler, std::less<>>;

// The process-wide set of what was already reported, so that each unmapped policy is logged once.
void WarnOnce(const std::string& what)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        std::lock_guard lock(mutex);
        if (!reported.insert(what).second) return;
    }
    VT_LOG(Velorin::warning, "QoS mapping: " + what + " is not supported by the Fast DDS transport and is ignored");
}

[[noreturn]] void Malformed(const XmlTree& element, const std::string& problem)
{
    throw QosMappingError("QoS element <" + element.name + ">: " + problem);
}

// "DDS_RELIABLE_RELIABILITY_QOS" and "RELIABLE_RELIABILITY_QOS" name the same kind.
std::string KindText(const XmlTree& policy, std::string_view child = "kind")
{
    std::string text(policy.ChildText(child));
    if (text.rfind("DDS_", 0) == 0) text.erase(0, 4);
    return text;
}

template <class T>
T Integer(const XmlTree& element, std::string_view text)
{
    if (text == "LENGTH_UNLIMITED" || text == "DDS_LENGTH_UNLIMITED") {
        if constexpr (std::is_signed_v<T>) return -1;
        else return std::numeric_limits<T>::max();
    }
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        value > static_cast<long long>(std::numeric_limits<T>::max()))
        Malformed(element, "'" + std::string(text) + "' is not a valid number");
    return static_cast<T>(value);
}

// <sec>/<nanosec>, each a number or one of the DURATION_ constants.
Duration_t Duration(const XmlTree& element)
{
    auto part = [&](std::string_view name, bool isSec) -> std::optional<std::int64_t> {
        std::string text(element.ChildText(name));
        if (text.rfind("DDS_", 0) == 0) text.erase(0, 4);
        if (text.empty()) return 0;
        if (text.rfind("DURATION_INFINITE", 0) == 0 || text == "DURATION_INFINITY") return std::nullopt;
        if (text.rfind("DURATION_ZERO", 0) == 0) return 0;
        return isSec ? Integer<std::int32_t>(element, text) : Integer<std::uint32_t>(element, text);
    };
    const auto sec = part("sec", true);
    const auto nanosec = part("nanosec", false);
    if (!sec || !nanosec) return eprosima::fastrtps::c_TimeInfinite;
    for (const auto& child : element.children)
        if (child.name != "sec" && child.name != "nanosec") WarnOnce("<" + element.name + "><" + child.name + ">");
    return Duration_t(static_cast<std::int32_t>(*sec), static_cast<std::uint32_t>(*nanosec));
}

template <class Kind>
Kind Choose(const XmlTree& policy, const std::map<std::string, Kind>& kinds)
{
    const auto text = KindText(policy);
    auto it = kinds.find(text);
    if (it == kinds.end()) Malformed(policy, "unknown kind '" + text + "'");
    return it->second;
}

// Only the listed children of a policy are mapped; any other is reported.
void CheckChildren(const XmlTree& policy, std::initializer_list<std::string_view> known)
{
    for (const auto& child : policy.children)
        if (std::find(known.begin(), known.end(), child.name) == known.end())
            WarnOnce("<" + policy.name + "><" + child.name + ">");
}

// user_data, topic_data, group_data: <value> as a list of octets, or as text taken byte by byte.
std::vector<eprosima::fastrtps::rtps::octet> Octets(const XmlTree& policy)
{
    CheckChildren(policy, {"value"});
    std::vector<eprosima::fastrtps::rtps::octet> bytes;
    const auto* value = policy.Child("value");
    if (!value) return bytes;
    if (!value->children.empty()) {
        for (const auto& element : value->children) {
            int base = 10;
            std::string_view t = element.text;
            if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
                base = 16;
                t.remove_prefix(2);
            }
            unsigned v = 0;
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
            if (ec != std::errc() || end != t.data() + t.size() || v > 255) Malformed(policy, "'" + element.text + "' is no octet");
            bytes.push_back(static_cast<eprosima::fastrtps::rtps::octet>(v));
        }
        return bytes;
    }
    bytes.assign(value->text.begin(), value->text.end());
    return bytes;
}

std::vector<std::string> Names(const XmlTree& list)
{
    std::vector<std::string> names;
    if (list.children.empty() && !list.text.empty()) names.push_back(list.text);
    for (const auto& element : list.children) names.push_back(element.text);
    return names;
}

void Apply(const XmlTree& qos, const Handlers& handlers)
{
    for (const auto& policy : qos.children) {
        auto it = handlers.find(policy.name);
        if (it == handlers.end())
            WarnOnce("policy <" + policy.name + "> of <" + qos.name + ">");
        else
            it->second(policy);
    }
}

template <class Q>
void Reliability(Handlers& h, Q& q)
{
    h["reliability"] = [&q](const XmlTree& p) {
        CheckChildren(p, {"kind", "max_blocking_time"});
        if (p.Child("kind"))
            q.reliability().kind = Choose<dds::ReliabilityQosPolicyKind>(
                p, {{"RELIABLE_RELIABILITY_QOS", dds::RELIABLE_RELIABILITY_QOS},
                    {"BEST_EFFORT_RELIABILITY_QOS", dds::BEST_EFFORT_RELIABILITY_QOS}});
        if (const auto* t = p.Child("max_blocking_time")) q.reliability().max_blocking_time = Duration(*t);
    };
}

template <class Q>
void Durability(Handlers& h, Q& q)
{
    h["durability"] = [&q](const XmlTree& p) {
        CheckChildren(p, {"kind"});
        q.durability().kind = Choose<dds::DurabilityQosPolicyKind>(
            p, {{"VOLATILE_DURABILITY_QOS", dds::VOLATILE_DURABILITY_QOS},
                {"TRANSIENT_LOCAL_DURABILITY_QOS", dds::TRANSIENT_LOCAL_DURABILITY_QOS},
                {"TRANSIENT_DURABILITY_QOS", dds::TRANSIENT_DURABILITY_QOS},
                {"PERSISTENT_DURABILITY_QOS", dds::PERSISTENT_DURABILITY_QOS}});
    };
}

template <class Q>
void History(Handlers& h, Q& q)
{
    h["history"] = [&q](const XmlTree& p) {
        CheckChildren(p, {"kind", "depth"});
        if (p.Child("kind"))
            q.history().kind = Choose<dds::HistoryQosPolicyKind>(
                p, {{"KEEP_LAST_HISTORY_QOS", dds::KEEP_LAST_HISTORY_QOS}, {"KEEP_ALL_HISTORY_QOS", dds::KEEP_ALL_HISTORY_QOS}});
        if (p.Child("depth")) q.history().depth = Integer<std::int32_t>(p, p.ChildText("depth"));
    };
}

template <class Q>
void ResourceLimits(Handlers& h, Q& q)
{
    h["resource_limits"] = [&q](const XmlTree& p) {
        CheckChildren(p, {"max_samples", "max_instances", "max_samples_per_instance", "initial_samples", "initial_instances"});
        auto& r = q.resource_limits();
        if (p.Child("max_samples")) r.max_samples = Integer<std::int32_t>(p, p.ChildText("max_samples"));
        if (p.Child("max_instances")) r.max_instances = Integer<std::int32_t>(p, p.ChildText("max_instances"));
        if (p.Child("max_samples_per_instance"))
            r.max_samples_per_instance = Integer<std::int32_t>(p, p.ChildText("max_samples_per_instance"));
        if (p.Child("initial_samples")) r.allocated_samples = Integer<std::int32_t>(p, p.ChildText("initial_samples"));
        // Unlimited in DDS-XML is -1; Fast DDS takes 0 for it.
        for (auto* v : {&r.max_samples, &r.max_instances, &r.max_samples_per_instance})
            if (*v < 0) *v = 0;
        if (r.allocated_samples < 0) r.allocated_samples = 0;
    };
}

template <class Q>
void TimedPolicy(Handlers& h, const char* name, const char* field, Q& q, Duration_t& (*target)(Q&))
{
    h[name] = [&q, target, field](const XmlTree& p) {
        CheckChildren(p, {field});
        if (const auto* d = p.Child(field)) target(q) = Duration(*d);
    };
}

template <class Q>
void Liveliness(Handlers& h, Q& q)
{
    h["liveliness"] = [&q](const XmlTree& p) {
        CheckChildren(p, {"kind", "lease_duration"});
        if (p.Child("kind"))
            q.liveliness().kind = Choose<dds::LivelinessQosPolicyKind>(
                p, {{"AUTOMATIC_LIVELINESS_QOS", dds::AUTOMATIC_LIVELINESS_QOS},
                    {"MANUAL_BY_PARTICIPANT_LIVELINESS_QOS", dds::MANUAL_BY_PARTICIPANT_LIVELINESS_QOS},
                    {"MANUAL_BY_TOPIC_LIVELINESS_QOS", dds::MANUAL_BY_TOPIC_LIVELINESS_QOS}});
        if (const auto* d = p.Child("lease_duration")) q.liveliness().lease_duration = Duration(*d);
    };
}

template <class Q>
void Ownership(Handlers& h, Q& q)
{
    h["ownership"] = [&q](const XmlTree& p) {
        CheckChildren(p, {"kind"});
        q.ownership().kind = Choose<dds::OwnershipQosPolicyKind>(
            p, {{"SHARED_OWNERSHIP_QOS", dds::SHARED_OWNERSHIP_QOS}, {"EXCLUSIVE_OWNERSHIP_QOS", dds::EXCLUSIVE_OWNERSHIP_QOS}});
    };
}

template <class Q>
void DestinationOrder(Handlers& h, Q& q)
{
    h["destination_order"] = [&q](const XmlTree& p) {
        CheckChildren(p, {"kind"});
        q.destination_order().kind = Choose<dds::DestinationOrderQosPolicyKind>(
            p, {{"BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS", dds::BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS},
                {"BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS", dds::BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS}});
    };
}

template <class Q>
void EntityFactory(Handlers& h, Q& q)
{
    h["entity_factory"] = [&q](const XmlTree& p) {
        CheckChildren(p, {"autoenable_created_entities"});
        const auto text = std::string(p.ChildText("autoenable_created_entities"));
        if (text.empty()) return;
        if (text != "true" && text != "false" && text != "1" && text != "0" && text != "TRUE" && text != "FALSE")
            Malformed(p, "'" + text + "' is no boolean");
        q.entity_factory().autoenable_created_entities = text == "true" || text == "1" || text == "TRUE";
    };
}

template <class Q>
void Partition(Handlers& h, Q& q)
{
    h["partition"] = [&q](const XmlTree& p) {
        CheckChildren(p, {"name"});
        q.partition().clear();
        if (const auto* names = p.Child("name"))
            for (const auto& n : Names(*names)) q.partition().push_back(n.c_str());
    };
}

// The endpoint policies shared by topics, readers and writers.
template <class Q>
Handlers EndpointHandlers(Q& q)
{
    Handlers h;
    Reliability(h, q);
    Durability(h, q);
    History(h, q);
    ResourceLimits(h, q);
    TimedPolicy<Q>(h, "deadline", "period", q, [](Q& x) -> Duration_t& { return x.deadline().period; });
    TimedPolicy<Q>(h, "latency_budget", "duration", q, [](Q& x) -> Duration_t& { return x.latency_budget().duration; });
    Liveliness(h, q);
    Ownership(h, q);
    DestinationOrder(h, q);
    return h;
}

// An allow-list entry: an IPv4 address as it is, an interface name as its IPv4 addresses.
std::vector<std::string> InterfaceAddresses(const std::string& entry)
{
    in_addr probe{};
    if (inet_pton(AF_INET, entry.c_str(), &probe) == 1) return {entry};
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, freeifaddrs);
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || entry != a->ifa_name) continue;
        char text[INET_ADDRSTRLEN] = {};
        sockaddr_in address{};
        std::memcpy(&address, a->ifa_addr, sizeof address);
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        addresses.emplace_back(text);
    }
    return addresses;
}

std::vector<std::string> SplitList(std::string_view text)
{
    std::vector<std::string> items;
    std::string current;
    for (char c : text) {
        if (c == ',') {
            if (!current.empty()) items.push_back(current);
            current.clear();
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            current += c;
        }
    }
    if (!current.empty()) items.push_back(current);
    return items;
}

eprosima::fastdds::rtps::UDPv4TransportDescriptor& Udp(dds::DomainParticipantQos& q)
{
    auto& transports = q.transport().user_transports;
    for (auto& t : transports)
        if (auto udp = std::dynamic_pointer_cast<eprosima::fastdds::rtps::UDPv4TransportDescriptor>(t)) return *udp;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    transports.push_back(udp);
    return *udp;
}

// "127.0.0.1", "udpv4://127.0.0.1", "builtin.udpv4://127.0.0.1", "4@127.0.0.1": an IPv4 peer.
void InitialPeer(const XmlTree& policy, std::string peer, dds::DomainParticipantQos& q)
{
    if (auto at = peer.find('@'); at != std::string::npos) peer.erase(0, at + 1);
    if (auto scheme = peer.find("://"); scheme != std::string::npos) {
        std::string kind = peer.substr(0, scheme);
        std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
        if (kind != "udpv4" && kind != "builtin.udpv4") {
            WarnOnce("initial peer kind '" + kind + "'");
            return;
        }
        peer.erase(0, scheme + 3);
    }
    in_addr address{};
    if (inet_pton(AF_INET, peer.c_str(), &address) != 1) Malformed(policy, "initial peer '" + peer + "' is no IPv4 address");
    Locator_t locator;
    locator.kind = LOCATOR_KIND_UDPv4;
    IPLocator::setIPv4(locator, peer);
    q.wire_protocol().builtin.initialPeersList.push_back(locator);
}

void Discovery(const XmlTree& policy, dds::DomainParticipantQos& q)
{
    CheckChildren(policy, {"initial_peers"});
    if (const auto* peers = policy.Child("initial_peers"))
        for (const auto& peer : Names(*peers)) InitialPeer(policy, peer, q);
}

void TransportBuiltin(const XmlTree& policy)
{
    CheckChildren(policy, {"mask"});
    for (auto transport : SplitList(std::string(policy.ChildText("mask")))) {
        for (auto& c : transport) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (transport.rfind("DDS_TRANSPORTBUILTIN_", 0) == 0) transport.erase(0, 21);
        if (transport != "UDPV4" && transport != "MASK_DEFAULT") WarnOnce("built-in transport '" + transport + "'");
    }
}

void Properties(const XmlTree& policy, dds::DomainParticipantQos& q)
{
    CheckChildren(policy, {"value"});
    const auto* value = policy.Child("value");
    if (!value) return;
    for (const auto& element : value->children) {
        const std::string name(element.ChildText("name"));
        if (name == "dds.transport.UDPv4.builtin.parent.allow_interfaces" ||
            name == "dds.transport.UDPv4.builtin.parent.allow_interfaces_list") {
            auto& list = Udp(q).interfaceWhiteList;
            for (const auto& entry : SplitList(element.ChildText("value")))
                for (auto& address : InterfaceAddresses(entry)) list.push_back(address);
        } else {
            WarnOnce("property '" + name + "'");
        }
    }
}

}  // namespace

dds::DomainParticipantQos BaseParticipantQos()
{
    dds::DomainParticipantQos q = dds::PARTICIPANT_QOS_DEFAULT;
    q.transport().use_builtin_transports = false;
    q.transport().user_transports.clear();
    // The operating system's default (about 200 KiB on Linux) overflows within one burst of a fast
    // reliable writer: every datagram dropped there is repaired only after a heartbeat round trip, and
    // large samples lose a fragment nearly every time. The kernel caps the request at net.core.rmem_max.
    Udp(q).receiveBufferSize = kReceiveSocketBufferSize;
    return q;
}

void ApplyParticipantQos(const XmlTree& qos, dds::DomainParticipantQos& q)
{
    Handlers h;
    EntityFactory(h, q);
    h["user_data"] = [&q](const XmlTree& p) { q.user_data().setValue(Octets(p)); };
    h["participant_name"] = [&q](const XmlTree& p) {
        CheckChildren(p, {"name", "role_name"});
        if (p.Child("name")) q.name(std::string(p.ChildText("name")));
    };
    h["discovery"] = [&q](const XmlTree& p) { Discovery(p, q); };
    h["transport_builtin"] = [](const XmlTree& p) { TransportBuiltin(p); };
    h["property"] = [&q](const XmlTree& p) { Properties(p, q); };
    // Whatever the element says, shared memory stays off and UDPv4 is the only transport.
    q.transport().use_builtin_transports = false;
    Udp(q);
    Apply(qos, h);
}

void ApplyTopicQos(const XmlTree& qos, dds::TopicQos& q)
{
    auto h = EndpointHandlers(q);
    TimedPolicy<dds::TopicQos>(h, "lifespan", "duration", q, [](dds::TopicQos& x) -> Duration_t& { return x.lifespan().duration; });
    h["topic_data"] = [&q](const XmlTree& p) { q.topic_data().setValue(Octets(p)); };
    Apply(qos, h);
}

void ApplyPublisherQos(const XmlTree& qos, dds::PublisherQos& q)
{
    Handlers h;
    EntityFactory(h, q);
    Partition(h, q);
    h["group_data"] = [&q](const XmlTree& p) { q.group_data().setValue(Octets(p)); };
    Apply(qos, h);
}

void ApplySubscriberQos(const XmlTree& qos, dds::SubscriberQos& q)
{
    Handlers h;
    EntityFactory(h, q);
    Partition(h, q);
    h["group_data"] = [&q](const XmlTree& p) { q.group_data().setValue(Octets(p)); };
    Apply(qos, h);
}

void ApplyDataReaderQos(const XmlTree& qos, dds::DataReaderQos& q)
{
    auto h = EndpointHandlers(q);
    TimedPolicy<dds::DataReaderQos>(h, "time_based_filter", "minimum_separation", q,
                                    [](dds::DataReaderQos& x) -> Duration_t& { return x.time_based_filter().minimum_separation; });
    TimedPolicy<dds::DataReaderQos>(h, "lifespan", "duration", q,
                                    [](dds::DataReaderQos& x) -> Duration_t& { return x.lifespan().duration; });
    h["user_data"] = [&q](const XmlTree& p) { q.user_data().setValue(Octets(p)); };
    Apply(qos, h);
}

void ApplyDataWriterQos(const XmlTree& qos, dds::DataWriterQos& q)
{
    auto h = EndpointHandlers(q);
    TimedPolicy<dds::DataWriterQos>(h, "lifespan", "duration", q,
                                    [](dds::DataWriterQos& x) -> Duration_t& { return x.lifespan().duration; });
    h["ownership_strength"] = [&q](const XmlTree& p) {
        CheckChildren(p, {"value"});
        q.ownership_strength().value = Integer<std::uint32_t>(p, p.ChildText("value"));
    };
    h["user_data"] = [&q](const XmlTree& p) { q.user_data().setValue(Octets(p)); };
    Apply(qos, h);
}

}  // namespace mw
