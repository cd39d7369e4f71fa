/*
 * Reports each unknown-vendor sender once. A per-thread memo of the last four senders lets repeat
 * messages skip the lock of the shared, capped ReportedOnce set. Each set takes an id from a
 * process-wide counter, so a thread's memo left over from another set is never matched.
 */
#include "passive/wire/UnknownVendors.h"

#include <atomic>
#include <string>

#include "core/log/EngineLog.h"
#include "passive/wire/RtpsRecords.h"

namespace {

// Starts at 1, so the zero setId of a fresh thread memo matches no set.
std::atomic<std::uint64_t> nextId{1};

// The senders a thread saw last in one set: a recording's messages come from a few senders in
// turn, and looking each message up in the shared set takes its lock.
struct RecentSenders {
    static constexpr std::size_t kSize = 4;
    std::uint64_t setId = 0;
    std::array<UnknownVendors::Sender, kSize> senders{};
    std::size_t count = 0;
    std::size_t next = 0;

    bool Contains(std::uint64_t id, const UnknownVendors::Sender& sender) const {
        if (id != setId) return false;
        for (std::size_t i = 0; i < count; ++i) {
            if (senders[i] == sender) return true;
        }
        return false;
    }
    void Add(std::uint64_t id, const UnknownVendors::Sender& sender) {
        if (id != setId) {
            setId = id;
            count = 0;
            next = 0;
        }
        senders[next] = sender;
        // The memo is a ring: the fifth sender overwrites the first.
        next = (next + 1) % kSize;
        if (count < kSize) ++count;
    }
};

}  // namespace

UnknownVendors::UnknownVendors() : id(nextId.fetch_add(1, std::memory_order_relaxed)) {}

void UnknownVendors::Report(const RTPSMessageHeader& sender) {
    thread_local RecentSenders recent;
    const Sender key{sender.vendorId, sender.guidPrefix};
    if (recent.Contains(id, key)) return;
    // The shared set is asked before the sender is memoised, so only a sender the set has seen is
    // skipped locally.
    const auto sighting = senders.See(key);
    recent.Add(id, key);
    if (sighting == ReportedOnce<Sender>::Sighting::kAgain) return;
    const std::string text = "Receieved an RTPS packet from an unknown RTPS vendor ID " + std::to_string(sender.vendorId) +
                             ", GUID prefix " + sender.GuidPrefixText();
    // Only the first sighting is logged as a warning. Any other sighting that is not kAgain is
    // logged at debug, with the capacity.
    if (sighting == ReportedOnce<Sender>::Sighting::kFirst) {
        VT_LOG(Velorin::warning, text);
    } else {
        VT_LOG(Velorin::debug, text + " (" + std::to_string(kCapacity) +
                                   " senders of unknown vendors were reported; no more are)");
    }
}

std::size_t UnknownVendors::Size() const { return senders.Size(); }
