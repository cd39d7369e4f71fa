#pragma once

// The packet-capture library as the process sees it: loaded once, and the adapters it can capture from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One adapter as libpcap lists it.
struct PcapAdapter {
    std::string name;
    std::string description;                // empty when libpcap has none (as for "lo")
    std::optional<std::uint32_t> netmask;   // of the first IPv4 address, network order
};

class PcapLibrary {
public:
    // Once per process; libpcap is linked normally, so this only records its version in the log.
    static void Load();

    // Names of the local adapters libpcap can open ("lo", "eth0", ...), ascending, without duplicates.
    // A failing enumeration is logged as a warning and gives an empty list.
    static std::vector<std::string> AvailableAdapters();

    // Every adapter in libpcap's order; false with libpcap's text in `error` when it cannot list them.
    static bool ListAdapters(std::vector<PcapAdapter>& adapters, std::string& error);
};
