/*
 * Maps DDS-XML QoS elements onto Cyclone DDS QoS objects and settings structs by sending each
 * policy child to a handler looked up by the element's name. Each public Apply function builds a
 * name-to-handler map for its entity kind, where every handler is a lambda that captures the QoS
 * or settings it writes. Apply then walks the element's children once. Handlers read the current
 * value before setting it, so whatever an element leaves out keeps what the caller set earlier.
 * Unknown policies, children, peers, transports and properties go through WarnOnce, and malformed
 * values raise QosMappingError through Malformed.
 */
#include "middleware/transport/qos/QosMapping.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/log/EngineLog.h"

namespace mw {

namespace {

using Handler = std::function<void(const XmlTree&)>;
using Handlers = std::map<std::string, Handler, std::less<>>;

// The process-wide set of what was already reported, so that each unmapped policy is logged once.
void WarnOnce(const std::string& what)
{
    // These function-local statics are shared by every caller in the process. The mutex guards
    // only the set, and the log line is written after the lock is released.
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        std::lock_guard lock(mutex);
        // insert reports false when the same text was already reported, so a repeated policy logs
        // nothing.
        if (!reported.insert(what).second) return;
    }
    VT_LOG(Velorin::warning, "QoS mapping: " + what + " is not supported by the Cyclone DDS transport and is ignored");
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
    // LENGTH_UNLIMITED maps to -1 for signed types and to the type's maximum for unsigned ones,
    // such as nanoseconds.
    if (text == "LENGTH_UNLIMITED" || text == "DDS_LENGTH_UNLIMITED") {
        if constexpr (std::is_signed_v<T>) return -1;
        else return std::numeric_limits<T>::max();
    }
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a decimal number within T. '12abc' stops parsing early and '-5' for
    // std::uint32_t is below its minimum, so both are malformed.
    if (ec != std::errc() || end != text.data() + text.size() || value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        value > static_cast<long long>(std::numeric_limits<T>::max()))
        Malformed(element, "'" + std::string(text) + "' is not a valid number");
    return static_cast<T>(value);
}

// <sec>/<nanosec>, each a number or one of the DURATION_ constants.
dds_duration_t Duration(const XmlTree& element)
{
    // Each part has any DDS_ prefix stripped. A missing part counts as 0 and an infinite constant
    // as nullopt, so either part being infinite makes the whole duration DDS_INFINITY.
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
    if (!sec || !nanosec) return DDS_INFINITY;
    for (const auto& child : element.children)
        if (child.name != "sec" && child.name != "nanosec") WarnOnce("<" + element.name + "><" + child.name + ">");
    // Seconds are scaled to nanoseconds before the nanoseconds are added: sec 1 and nanosec
    // 500000000 give 1500000000.
    return *sec * DDS_NSECS_IN_SEC + *nanosec;
}

template <class Kind>
Kind Choose(const XmlTree& policy, const std::map<std::string, Kind>& kinds)
{
    // A policy without a kind child gives empty text, which no map holds. So durability, ownership
    // and destination_order refuse an element that leaves kind out, while reliability, history and
    // liveliness call Choose only when kind is present.
    const auto text = KindText(policy);
    auto it = kinds.find(text);
    if (it == kinds.end()) Malformed(policy, "unknown kind '" + text + "'");
    return it->second;
}

// Only the listed children of a policy are mapped; any other is reported.
void CheckChildren(const XmlTree& policy, std::initializer_list<std::string_view> known)
{
    // Unknown children are only warned about; the known ones are read by the caller.
    for (const auto& child : policy.children)
        if (std::find(known.begin(), known.end(), child.name) == known.end())
            WarnOnce("<" + policy.name + "><" + child.name + ">");
}

bool Boolean(const XmlTree& policy, std::string_view child, bool current)
{
    const auto text = std::string(policy.ChildText(child));
    // An empty or missing child keeps the current value, so a setting made earlier survives.
    if (text.empty()) return current;
    if (text != "true" && text != "false" && text != "1" && text != "0" && text != "TRUE" && text != "FALSE")
        Malformed(policy, "'" + text + "' is no boolean");
    return text == "true" || text == "1" || text == "TRUE";
}

// user_data, topic_data, group_data: <value> as a list of octets, or as text taken byte by byte.
std::vector<std::uint8_t> Octets(const XmlTree& policy)
{
    CheckChildren(policy, {"value"});
    std::vector<std::uint8_t> bytes;
    const auto* value = policy.Child("value");
    if (!value) return bytes;
    if (!value->children.empty()) {
        for (const auto& element : value->children) {
            int base = 10;
            std::string_view t = element.text;
            // A 0x or 0X prefix followed by at least one digit switches to hexadecimal, so '0x1F'
            // gives 31. '300' exceeds 255 and is refused.
            if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
                base = 16;
                t.remove_prefix(2);
            }
            unsigned v = 0;
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
            if (ec != std::errc() || end != t.data() + t.size() || v > 255) Malformed(policy, "'" + element.text + "' is no octet");
            bytes.push_back(static_cast<std::uint8_t>(v));
        }
        return bytes;
    }
    // Without child elements, the text's characters become the octets as they are, with no
    // terminator added.
    bytes.assign(value->text.begin(), value->text.end());
    return bytes;
}

std::vector<std::string> Names(const XmlTree& list)
{
    std::vector<std::string> names;
    // A list with plain text and no children is one name. Otherwise each child's text is a name,
    // and an empty list yields none.
    if (list.children.empty() && !list.text.empty()) names.push_back(list.text);
    for (const auto& element : list.children) names.push_back(element.text);
    return names;
}

void Apply(const XmlTree& qos, const Handlers& handlers)
{
    for (const auto& policy : qos.children) {
        // Policies are handled in document order. A policy that appears twice is handled twice,
        // and the later one is applied over the first.
        auto it = handlers.find(policy.name);
        if (it == handlers.end())
            WarnOnce("policy <" + policy.name + "> of <" + qos.name + ">");
        else
            it->second(policy);
    }
}

void Reliability(Handlers& h, dds_qos_t* q)
{
    h["reliability"] = [q](const XmlTree& p) {
        CheckChildren(p, {"kind", "max_blocking_time"});
        dds_reliability_kind_t kind = DDS_RELIABILITY_BEST_EFFORT;
        dds_duration_t blocking = DDS_MSECS(100);
        // A policy the entity's defaults set already keeps what the element leaves out.
        dds_qget_reliability(q, &kind, &blocking);
        if (p.Child("kind"))
            kind = Choose<dds_reliability_kind_t>(
                p, {{"RELIABLE_RELIABILITY_QOS", DDS_RELIABILITY_RELIABLE}, {"BEST_EFFORT_RELIABILITY_QOS", DDS_RELIABILITY_BEST_EFFORT}});
        if (const auto* t = p.Child("max_blocking_time")) blocking = Duration(*t);
        dds_qset_reliability(q, kind, blocking);
    };
}

void Durability(Handlers& h, dds_qos_t* q)
{
    h["durability"] = [q](const XmlTree& p) {
        CheckChildren(p, {"kind"});
        dds_qset_durability(q, Choose<dds_durability_kind_t>(p, {{"VOLATILE_DURABILITY_QOS", DDS_DURABILITY_VOLATILE},
                                                                  {"TRANSIENT_LOCAL_DURABILITY_QOS", DDS_DURABILITY_TRANSIENT_LOCAL},
                                                                  {"TRANSIENT_DURABILITY_QOS", DDS_DURABILITY_TRANSIENT},
                                                                  {"PERSISTENT_DURABILITY_QOS", DDS_DURABILITY_PERSISTENT}}));
    };
}

void History(Handlers& h, dds_qos_t* q)
{
    h["history"] = [q](const XmlTree& p) {
        CheckChildren(p, {"kind", "depth"});
        dds_history_kind_t kind = DDS_HISTORY_KEEP_LAST;
        std::int32_t depth = 1;
        // The current kind and depth are read first, so <history><depth>5</depth></history> keeps
        // the kind already set and changes only the depth.
        dds_qget_history(q, &kind, &depth);
        if (p.Child("kind"))
            kind = Choose<dds_history_kind_t>(p, {{"KEEP_LAST_HISTORY_QOS", DDS_HISTORY_KEEP_LAST}, {"KEEP_ALL_HISTORY_QOS", DDS_HISTORY_KEEP_ALL}});
        if (p.Child("depth")) depth = Integer<std::int32_t>(p, p.ChildText("depth"));
        dds_qset_history(q, kind, depth);
    };
}

// Unlimited in DDS-XML is -1 (LENGTH_UNLIMITED), as in Cyclone.
std::int32_t Limit(std::int32_t value)
{
    // Every negative number becomes DDS_LENGTH_UNLIMITED: -5 is stored as -1, while 0 and up are
    // kept.
    return value < 0 ? DDS_LENGTH_UNLIMITED : value;
}

void ResourceLimits(Handlers& h, dds_qos_t* q)
{
    h["resource_limits"] = [q](const XmlTree& p) {
        CheckChildren(p, {"max_samples", "max_instances", "max_samples_per_instance", "initial_samples", "initial_instances"});
        std::int32_t samples = DDS_LENGTH_UNLIMITED, instances = DDS_LENGTH_UNLIMITED, perInstance = DDS_LENGTH_UNLIMITED;
        // The current limits are read first, so a child left out keeps its earlier value.
        dds_qget_resource_limits(q, &samples, &instances, &perInstance);
        if (p.Child("max_samples")) samples = Limit(Integer<std::int32_t>(p, p.ChildText("max_samples")));
        if (p.Child("max_instances")) instances = Limit(Integer<std::int32_t>(p, p.ChildText("max_instances")));
        if (p.Child("max_samples_per_instance")) perInstance = Limit(Integer<std::int32_t>(p, p.ChildText("max_samples_per_instance")));
        // Preallocation hints: checked as numbers, nothing to preallocate.
        if (p.Child("initial_samples")) Integer<std::int32_t>(p, p.ChildText("initial_samples"));
        if (p.Child("initial_instances")) Integer<std::int32_t>(p, p.ChildText("initial_instances"));
        dds_qset_resource_limits(q, samples, instances, perInstance);
    };
}

void TimedPolicy(Handlers& h, const char* name, const char* field, dds_qos_t* q, void (*set)(dds_qos_t*, dds_duration_t))
{
    // The lambda captures field and set by value, so field must outlive the handler map, which the
    // string literals passed in do. Without the child, the policy is left as it was.
    h[name] = [q, field, set](const XmlTree& p) {
        CheckChildren(p, {field});
        if (const auto* d = p.Child(field)) set(q, Duration(*d));
    };
}

void Liveliness(Handlers& h, dds_qos_t* q)
{
    h["liveliness"] = [q](const XmlTree& p) {
        CheckChildren(p, {"kind", "lease_duration"});
        dds_liveliness_kind_t kind = DDS_LIVELINESS_AUTOMATIC;
        dds_duration_t lease = DDS_INFINITY;
        // The current kind and lease are read first, so either child can be given alone.
        dds_qget_liveliness(q, &kind, &lease);
        if (p.Child("kind"))
            kind = Choose<dds_liveliness_kind_t>(p, {{"AUTOMATIC_LIVELINESS_QOS", DDS_LIVELINESS_AUTOMATIC},
                                                     {"MANUAL_BY_PARTICIPANT_LIVELINESS_QOS", DDS_LIVELINESS_MANUAL_BY_PARTICIPANT},
                                                     {"MANUAL_BY_TOPIC_LIVELINESS_QOS", DDS_LIVELINESS_MANUAL_BY_TOPIC}});
        if (const auto* d = p.Child("lease_duration")) lease = Duration(*d);
        dds_qset_liveliness(q, kind, lease);
    };
}

void Ownership(Handlers& h, dds_qos_t* q)
{
    h["ownership"] = [q](const XmlTree& p) {
        CheckChildren(p, {"kind"});
        dds_qset_ownership(q, Choose<dds_ownership_kind_t>(p, {{"SHARED_OWNERSHIP_QOS", DDS_OWNERSHIP_SHARED},
                                                                {"EXCLUSIVE_OWNERSHIP_QOS", DDS_OWNERSHIP_EXCLUSIVE}}));
    };
}

void DestinationOrder(Handlers& h, dds_qos_t* q)
{
    h["destination_order"] = [q](const XmlTree& p) {
        CheckChildren(p, {"kind"});
        dds_qset_destination_order(
            q, Choose<dds_destination_order_kind_t>(
                   p, {{"BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS", DDS_DESTINATIONORDER_BY_RECEPTION_TIMESTAMP},
                       {"BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS", DDS_DESTINATIONORDER_BY_SOURCE_TIMESTAMP}}));
    };
}

void EntityFactory(Handlers& h, bool& autoenable)
{
    // The handler writes through a reference to the caller's flag, so it must run while that
    // settings object is alive, as it does inside the Apply functions.
    h["entity_factory"] = [&autoenable](const XmlTree& p) {
        CheckChildren(p, {"autoenable_created_entities"});
        autoenable = Boolean(p, "autoenable_created_entities", autoenable);
    };
}

void Partition(Handlers& h, dds_qos_t* q)
{
    h["partition"] = [q](const XmlTree& p) {
        CheckChildren(p, {"name"});
        std::vector<std::string> names;
        if (const auto* list = p.Child("name")) names = Names(*list);
        // The pointers point into names, which stays alive until dds_qset_partition returns. An
        // element without <name> sets an empty partition list.
        std::vector<const char*> pointers;
        for (const auto& n : names) pointers.push_back(n.c_str());
        dds_qset_partition(q, static_cast<std::uint32_t>(pointers.size()), pointers.data());
    };
}

void Data(Handlers& h, const char* name, dds_qos_t* q, void (*set)(dds_qos_t*, const void*, std::size_t))
{
    h[name] = [q, set](const XmlTree& p) {
        // Octets checks the children first. An element without <value> passes an empty byte range.
        const auto bytes = Octets(p);
        set(q, bytes.data(), bytes.size());
    };
}

// The endpoint policies shared by topics, readers and writers.
Handlers EndpointHandlers(dds_qos_t* q)
{
    // Assigning under a name that already has a handler replaces it. The entity-specific handlers
    // are added by the callers after this shared set.
    Handlers h;
    Reliability(h, q);
    Durability(h, q);
    History(h, q);
    ResourceLimits(h, q);
    TimedPolicy(h, "deadline", "period", q, dds_qset_deadline);
    TimedPolicy(h, "latency_budget", "duration", q, dds_qset_latency_budget);
    TimedPolicy(h, "lifespan", "duration", q, dds_qset_lifespan);
    Liveliness(h, q);
    Ownership(h, q);
    DestinationOrder(h, q);
    return h;
}

// An allow-list entry: an IPv4 address as it is, an interface name as its IPv4 addresses.
std::vector<std::string> InterfaceAddresses(const std::string& entry)
{
    in_addr probe{};
    // A dotted IPv4 address is returned unchanged, without looking at any interface.
    if (inet_pton(AF_INET, entry.c_str(), &probe) == 1) return {entry};
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    // If the interface list cannot be read, no address is returned, which Properties treats as an
    // entry that resolves to nothing.
    if (getifaddrs(&list) != 0) return addresses;
    // The guard frees the list on every return path.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, freeifaddrs);
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || entry != a->ifa_name) continue;
        char text[INET_ADDRSTRLEN] = {};
        sockaddr_in address{};
        // The address is copied into a sockaddr_in before it is read. One interface may contribute
        // several IPv4 addresses, and all of them are returned.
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
    // Commas and pipes separate items and whitespace anywhere is dropped, so 'eth0, lo|' gives
    // eth0 and lo, with no empty item.
    for (char c : text) {
        if (c == ',' || c == '|') {
            if (!current.empty()) items.push_back(current);
            current.clear();
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            current += c;
        }
    }
    if (!current.empty()) items.push_back(current);
    return items;
}

// "127.0.0.1", "udpv4://127.0.0.1", "builtin.udpv4://127.0.0.1", "4@127.0.0.1": an IPv4 peer.
void InitialPeer(const XmlTree& policy, std::string peer, ParticipantSettings& out)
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
    // Only a numeric IPv4 address is accepted; a host name is malformed.
    if (inet_pton(AF_INET, peer.c_str(), &address) != 1) Malformed(policy, "initial peer '" + peer + "' is no IPv4 address");
    out.initialPeers.push_back(peer);
}

void Discovery(const XmlTree& policy, ParticipantSettings& out)
{
    CheckChildren(policy, {"initial_peers"});
    if (const auto* peers = policy.Child("initial_peers"))
        for (const auto& peer : Names(*peers)) InitialPeer(policy, peer, out);
}

void TransportBuiltin(const XmlTree& policy)
{
    CheckChildren(policy, {"mask"});
    // This only checks the mask and writes nothing to the settings. 'DDS_TRANSPORTBUILTIN_UDPv4'
    // is upper-cased and its 21-character prefix removed, leaving UDPV4, which passes silently.
    for (auto transport : SplitList(std::string(policy.ChildText("mask")))) {
        for (auto& c : transport) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (transport.rfind("DDS_TRANSPORTBUILTIN_", 0) == 0) transport.erase(0, 21);
        if (transport != "UDPV4" && transport != "MASK_DEFAULT") WarnOnce("built-in transport '" + transport + "'");
    }
}

void Properties(const XmlTree& policy, ParticipantSettings& out)
{
    CheckChildren(policy, {"value"});
    const auto* value = policy.Child("value");
    if (!value) return;
    // Each child of <value> is one property, identified by its <name>. Only the two UDPv4
    // allow_interfaces names are mapped.
    for (const auto& element : value->children) {
        const std::string name(element.ChildText("name"));
        if (name == "dds.transport.UDPv4.builtin.parent.allow_interfaces" ||
            name == "dds.transport.UDPv4.builtin.parent.allow_interfaces_list") {
            // One property value may list several interfaces or addresses, each resolved on this
            // host at the time the QoS is mapped.
            for (const auto& entry : SplitList(element.ChildText("value"))) {
                const auto addresses = InterfaceAddresses(entry);
                // Dropped, it would leave no restriction at all: traffic would go where it was not allowed.
                if (addresses.empty())
                    Malformed(policy, "allow_interfaces entry '" + entry + "' is no IPv4 address nor an interface that has one");
                for (const auto& address : addresses) out.interfaces.push_back(address);
            }
        } else {
            WarnOnce("property '" + name + "'");
        }
    }
}

}  // namespace

void ApplyParticipantQos(const XmlTree& qos, ParticipantSettings& out)
{
    // Only these policies are registered for a participant. Endpoint policies in a participant
    // element are warned about, not applied.
    Handlers h;
    EntityFactory(h, out.autoenable);
    Data(h, "user_data", out.qos.get(), dds_qset_userdata);
    h["participant_name"] = [&out](const XmlTree& p) {
        CheckChildren(p, {"name", "role_name"});
        if (p.Child("name")) out.name = std::string(p.ChildText("name"));
    };
    h["discovery"] = [&out](const XmlTree& p) { Discovery(p, out); };
    h["transport_builtin"] = [](const XmlTree& p) { TransportBuiltin(p); };
    h["property"] = [&out](const XmlTree& p) { Properties(p, out); };
    Apply(qos, h);
}

void ApplyTopicQos(const XmlTree& qos, dds_qos_t* q)
{
    auto h = EndpointHandlers(q);
    Data(h, "topic_data", q, dds_qset_topicdata);
    Apply(qos, h);
}

void ApplyPublisherQos(const XmlTree& qos, GroupSettings& out)
{
    Handlers h;
    EntityFactory(h, out.autoenable);
    Partition(h, out.qos.get());
    Data(h, "group_data", out.qos.get(), dds_qset_groupdata);
    Apply(qos, h);
}

void ApplySubscriberQos(const XmlTree& qos, GroupSettings& out)
{
    // Subscribers take exactly the policies publishers do: entity_factory, partition and
    // group_data.
    ApplyPublisherQos(qos, out);
}

void ApplyDataReaderQos(const XmlTree& qos, dds_qos_t* q)
{
    auto h = EndpointHandlers(q);
    // Readers add time_based_filter and user_data to the shared endpoint policies.
    TimedPolicy(h, "time_based_filter", "minimum_separation", q, dds_qset_time_based_filter);
    Data(h, "user_data", q, dds_qset_userdata);
    Apply(qos, h);
}

void ApplyDataWriterQos(const XmlTree& qos, dds_qos_t* q)
{
    auto h = EndpointHandlers(q);
    // ownership_strength needs a value child: an empty value is no number and raises
    // QosMappingError.
    h["ownership_strength"] = [q](const XmlTree& p) {
        CheckChildren(p, {"value"});
        dds_qset_ownership_strength(q, Integer<std::int32_t>(p, p.ChildText("value")));
    };
    h["writer_data_lifecycle"] = [q](const XmlTree& p) {
        CheckChildren(p, {"autodispose_unregistered_instances"});
        bool autodispose = true;
        // The current flag is read first, so an element without the child keeps it.
        dds_qget_writer_data_lifecycle(q, &autodispose);
        dds_qset_writer_data_lifecycle(q, Boolean(p, "autodispose_unregistered_instances", autodispose));
    };
    Data(h, "user_data", q, dds_qset_userdata);
    Apply(qos, h);
}

}  // namespace mw
