#include "passive/capture/PcapLibrary.h"

#include <memory>
#include <mutex>
#include <set>

#include <pcap/pcap.h>

#include "core/log/EngineLog.h"

namespace {

const std::string kAdapterListCaller = "Velorin::Tessalink::GetAvailableNetworkAdaptersList";

struct DeviceListDeleter {
    void operator()(pcap_if_t* devices) const { pcap_freealldevs(devices); }
};

}  // namespace

void PcapLibrary::Load() {
    static std::once_flag loaded;
    std::call_once(loaded, [] { VT_LOG(Velorin::debug, std::string("npcap version: ") + pcap_lib_version()); });
}

std::vector<std::string> PcapLibrary::AvailableAdapters() {
    Load();
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* found = nullptr;
    if (pcap_findalldevs(&found, errorBuffer) == -1) {
        VT_LOG(Velorin::warning, kAdapterListCaller + " No adapters are found on the local host. " + errorBuffer);
        return {};
    }
    const std::unique_ptr<pcap_if_t, DeviceListDeleter> devices(found);

    // Linux lists adapters by name; the description is optional and often absent (as for "lo").
    std::set<std::string> names;
    for (const pcap_if_t* device = devices.get(); device != nullptr; device = device->next) {
        if (device->name != nullptr && device->name[0] != '\0') {
            names.insert(device->name);
        }
    }
    if (names.empty()) {
        VT_LOG(Velorin::warning, kAdapterListCaller + " No adapters are found on the local host");
    }
    return {names.begin(), names.end()};
}
