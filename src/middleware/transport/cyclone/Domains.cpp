#include "middleware/transport/cyclone/Domains.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "core/log/EngineLog.h"
#include "middleware/log/MiddlewareLog.h"
#include "middleware/transport/TransportError.h"

namespace mw {

namespace {

// Writes that never wait for readers' acknowledgements: a writer that keeps every sample without limit
// keeps them all (Cyclone's writer history blocks writes above its high-water mark otherwise, which a
// writer with limits set does through QoS instead).
constexpr const char* kNeverBlock = "2147483647 B";

// Participant indexes give each participant the well-known RTPS ports (7410 + 2i for discovery, 7411 +
// 2i for data on domain 0), which peers given as initial peers are sent to; up to 120 on a host.
constexpr int kMaxParticipantIndex = 119;

struct Entry {
    dds_entity_t domain = 0;
    bool owned = false;
    int count = 0;
};

std::mutex registryMutex;

std::map<std::int32_t, Entry>& Registry()
{
    static auto* registry = new std::map<std::int32_t, Entry>();
    return *registry;
}

std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string DomainConfiguration(const ParticipantSettings& settings, bool tracing)
{
    std::string xml = "<CycloneDDS><Domain id=\"any\"><General>";
    if (!settings.interfaces.empty()) {
        xml += "<Interfaces>";
        for (const auto& address : settings.interfaces) xml += "<NetworkInterface address=\"" + Escaped(address) + "\"/>";
        xml += "</Interfaces>";
    }
    xml += "</General><Discovery><ParticipantIndex>auto</ParticipantIndex><MaxAutoParticipantIndex>" +
           std::to_string(kMaxParticipantIndex) + "</MaxAutoParticipantIndex>";
    if (!settings.initialPeers.empty()) {
        xml += "<Peers>";
        for (const auto& peer : settings.initialPeers) xml += "<Peer address=\"" + Escaped(peer) + "\"/>";
        xml += "</Peers>";
    }
    xml += "</Discovery><Internal><SocketReceiveBufferSize max=\"" + std::to_string(kReceiveSocketBufferSize) +
           " B\"/><Watermarks><WhcHigh>" + kNeverBlock + "</WhcHigh><WhcHighInit>" + kNeverBlock +
           "</WhcHighInit><WhcAdaptive>false</WhcAdaptive></Watermarks>"
           // Readers of other vendors file a dispose or unregister by the key hash sent with it.
           "<GenerateKeyhash>true</GenerateKeyhash>"
           // A writer is deleted at once, what no reader acknowledged with it (and counted in the log), rather
           // than each writer of a participant in turn holding its deletion up for a second.
           "<WriterLingerDuration>0 s</WriterLingerDuration></Internal>";
    if (tracing) xml += "<Tracing><Verbosity>fine</Verbosity><OutputFile>stderr</OutputFile></Tracing>";
    xml += "</Domain></CycloneDDS>";
    return xml;
}

std::shared_ptr<DomainLease> AcquireDomain(std::int32_t domainId, const ParticipantSettings& settings)
{
    if (domainId < 0 || domainId > 232)
        throw TransportError("domain id " + std::to_string(domainId) + " is outside 0 to 232");
    std::lock_guard lock(registryMutex);
    auto& entry = Registry()[domainId];
    if (entry.count == 0) {
        std::string configuration;
        if (const char* uri = std::getenv("CYCLONEDDS_URI"); uri && *uri) configuration = std::string(uri) + ",";
        configuration += DomainConfiguration(settings, CurrentLogVerbosity() == LogVerbosity::ALL);
        const dds_entity_t domain = dds_create_domain(static_cast<dds_domainid_t>(domainId), configuration.c_str());
        if (domain == DDS_RETCODE_PRECONDITION_NOT_MET) {
            // Made already in this process, outside this layer: shared as it is.
            entry = Entry{0, false, 0};
        } else if (domain < 0) {
            Registry().erase(domainId);
            throw TransportError("cannot create domain " + std::to_string(domainId) + ": " + dds_strretcode(domain) +
                                 " (the middleware's log tells why)");
        } else {
            entry = Entry{domain, true, 0};
        }
    }
    ++entry.count;
    return std::make_shared<DomainLease>(domainId, entry.domain, entry.owned);
}

DomainLease::~DomainLease()
{
    std::lock_guard lock(registryMutex);
    auto it = Registry().find(id_);
    if (it == Registry().end() || --it->second.count > 0) return;
    if (it->second.owned) dds_delete(it->second.domain);
    Registry().erase(it);
}

}  // namespace mw
