#include "passive/wire/UnknownVendors.h"

#include <string>

#include "core/log/EngineLog.h"

void UnknownVendors::Report(std::uint16_t vendorId, const std::array<std::uint8_t, 12>& guidPrefix,
                            const std::string& prefixText) {
    const Sender sender{vendorId, guidPrefix};
    {
        std::shared_lock reading(lock);
        if (full || seen.contains(sender)) return;
    }
    bool first = false;
    {
        std::unique_lock writing(lock);
        if (full || seen.contains(sender)) return;
        if (seen.size() < kCapacity) {
            seen.insert(sender);
            first = true;
        } else {
            full = true;
        }
    }
    const std::string text = "Receieved an RTPS packet from an unknown RTPS vendor ID " + std::to_string(vendorId) +
                             ", GUID prefix " + prefixText;
    if (first) {
        VT_LOG(Velorin::warning, text);
    } else {
        VT_LOG(Velorin::debug, text + " (" + std::to_string(kCapacity) +
                                   " senders of unknown vendors were reported; no more are)");
    }
}

std::size_t UnknownVendors::Size() const {
    std::shared_lock reading(lock);
    return seen.size();
}
