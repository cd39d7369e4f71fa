#include "passive/wire/UnknownVendors.h"

#include <string>

#include "core/log/EngineLog.h"
#include "passive/wire/RtpsRecords.h"

void UnknownVendors::Report(const RTPSMessageHeader& sender) {
    const auto sighting = senders.See({sender.vendorId, sender.guidPrefix});
    if (sighting == ReportedOnce<Sender>::Sighting::kAgain) return;
    const std::string text = "Receieved an RTPS packet from an unknown RTPS vendor ID " + std::to_string(sender.vendorId) +
                             ", GUID prefix " + sender.GuidPrefixText();
    if (sighting == ReportedOnce<Sender>::Sighting::kFirst) {
        VT_LOG(Velorin::warning, text);
    } else {
        VT_LOG(Velorin::debug, text + " (" + std::to_string(kCapacity) +
                                   " senders of unknown vendors were reported; no more are)");
    }
}

std::size_t UnknownVendors::Size() const { return senders.Size(); }
