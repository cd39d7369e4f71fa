#pragma once

// The packet-capture library as the process sees it: loaded once, and the adapters it can capture from.

#include <string>
#include <vector>

class PcapLibrary {
public:
    // Once per process; libpcap is linked normally, so this only records its version in the log.
    static void Load();

    // Names of the local adapters libpcap can open ("lo", "eth0", ...), ascending, without duplicates.
    // A failing enumeration is logged as a warning and gives an empty list.
    static std::vector<std::string> AvailableAdapters();
};
