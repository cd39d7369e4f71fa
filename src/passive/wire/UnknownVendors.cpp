#include "passive/wire/UnknownVendors.h"

#include <string>

#include "core/log/EngineLog.h"

void UnknownVendors::Report(std::uint16_t vendorId, const std::array<std::uint8_t, 12>& guidPrefix,
                            const std::string& prefixText) {
    const auto sighting = senders.See({vendorId, guidPrefix});
    if (sighting == ReportedOnce<Sender>::Sighting::kAgain) return;
    const std::string text = "Receieved an RTPS packet from an unknown RTPS vendor ID " + std::to_string(vendorId) +
                             ", GUID prefix " + prefixText;
    if (sighting == ReportedOnce<Sender>::Sighting::kFirst) {
        VT_LOG(Velorin::warning, text);
    } else {
        VT_LOG(Velorin::debug, text + " (" + std::to_string(kCapacity) +
                                   " senders of unknown vendors were reported; no more are)");
    }
}

std::size_t UnknownVendors::Size() const { return senders.Size(); }
