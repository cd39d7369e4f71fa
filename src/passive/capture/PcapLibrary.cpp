/*
 * Enumerates the local adapters libpcap can capture from. ListAdapters asks pcap_findalldevs for
 * its linked device list and copies each device's name, description and first IPv4 netmask into
 * PcapAdapter values. It frees the list through a unique_ptr whose deleter calls pcap_freealldevs.
 * AvailableAdapters first calls Load, which logs the library version once through call_once. It
 * then reduces the list to sorted, distinct, non-empty names and logs a warning when that result
 * is empty.
 */
#include "passive/capture/PcapLibrary.h"

#include <memory>
#include <mutex>
#include <set>

#include <netinet/in.h>
#include <pcap/pcap.h>

#include "core/log/EngineLog.h"

namespace {

// Prefix naming the public entry point in the warnings AvailableAdapters logs.
const std::string kAdapterListCaller = "Velorin::Tessalink::GetAvailableNetworkAdaptersList";

struct DeviceListDeleter {
    void operator()(pcap_if_t* devices) const { pcap_freealldevs(devices); }
};

}  // namespace

void PcapLibrary::Load() {
    static std::once_flag loaded;
    std::call_once(loaded, [] { VT_LOG(Velorin::debug, std::string("npcap version: ") + pcap_lib_version()); });
}

bool PcapLibrary::ListAdapters(std::vector<PcapAdapter>& adapters, std::string& error) {
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* found = nullptr;
    if (pcap_findalldevs(&found, errorBuffer) == -1) {
        error = errorBuffer;
        return false;
    }
    // Ownership is taken only after a successful call; from here the whole list is freed on every
    // return, even if a push_back throws.
    const std::unique_ptr<pcap_if_t, DeviceListDeleter> devices(found);
    adapters.clear();
    for (const pcap_if_t* device = devices.get(); device != nullptr; device = device->next) {
        PcapAdapter adapter{device->name != nullptr ? device->name : "",
                            device->description != nullptr ? device->description : "", std::nullopt};
        // Linux lists a packet-socket address first; the netmask belongs to the first IPv4 one.
        for (const pcap_addr_t* address = device->addresses; address != nullptr; address = address->next) {
            if (address->addr != nullptr && address->addr->sa_family == AF_INET && address->netmask != nullptr) {
                adapter.netmask = reinterpret_cast<const sockaddr_in*>(address->netmask)->sin_addr.s_addr;
                break;
            }
        }
        adapters.push_back(std::move(adapter));
    }
    return true;
}

std::vector<std::string> PcapLibrary::AvailableAdapters() {
    Load();
    std::vector<PcapAdapter> adapters;
    std::string error;
    if (!ListAdapters(adapters, error)) {
        VT_LOG(Velorin::warning, kAdapterListCaller + " No adapters are found on the local host. " + error);
        return {};
    }
    // Linux lists adapters by name; the description is optional and often absent (as for "lo").
    std::set<std::string> names;
    for (const auto& adapter : adapters) {
        // A device without a name was stored as an empty string and is skipped here.
        if (!adapter.name.empty()) names.insert(adapter.name);
    }
    if (names.empty()) {
        VT_LOG(Velorin::warning, kAdapterListCaller + " No adapters are found on the local host");
    }
    return {names.begin(), names.end()};
}
