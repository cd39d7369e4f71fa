/*
 * Counts submessages dropped or cut before the middleware reads them, per 12-byte GUID prefix and
 * under one mutex, logging only the first drop and the first cut of each prefix. Entries are never
 * removed, so once kMaxSenders prefixes are held, new ones stay unnamed for the object's life.
 * Only the first event from an unnamed sender is logged. Total counts every event, named or not.
 */
#include "middleware/transport/udp/SenderDrops.h"

#include <cstdio>
#include <cstring>

#include "core/log/EngineLog.h"

namespace mw {

std::size_t SenderDrops::PrefixHash::operator()(const Prefix& p) const noexcept
{
    // The first 8 and last 4 bytes are copied into integers with memcpy, which needs no alignment.
    // The 4-byte part is multiplied by a 64-bit constant before the XOR, so it reaches the high
    // bits.
    std::uint64_t a = 0;
    std::uint32_t b = 0;
    std::memcpy(&a, p.data(), 8);
    std::memcpy(&b, p.data() + 8, 4);
    return std::hash<std::uint64_t>{}(a ^ (std::uint64_t{b} * 0x9E3779B97F4A7C15ull));
}

std::string PrefixText(const SenderDrops::Prefix& prefix)
{
    std::string text;
    // Holds two hex digits and the terminating NUL, so 12 bytes give 24 characters; a prefix
    // starting 0x01 0x0f gives text starting "010f".
    char byte[3];
    for (const auto b : prefix) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        text += byte;
    }
    return text;
}

void SenderDrops::Note(const Prefix& sender, const std::string& what) { Count(sender, what, false); }

void SenderDrops::NoteCut(const Prefix& sender, const std::string& what) { Count(sender, what, true); }

void SenderDrops::Count(const Prefix& sender, const std::string& what, bool cut)
{
    std::string message;
    {
        std::lock_guard lock(mutex_);
        ++total_;
        auto it = senders_.find(sender);
        if (it == senders_.end() && senders_.size() >= kMaxSenders) {
            // Only the first overflow event builds a message; unnamed_ keeps counting. DropsOf and
            // CutsOf answer 0 for such senders.
            if (unnamed_++ > 0) return;
            message = "RTPS submessages were dropped or cut before the middleware read them for more than " +
                      std::to_string(kMaxSenders) + " senders: " + what + " from GUID prefix " + PrefixText(sender) +
                      (cut ? " cut" : " dropped") + "; those of further senders are counted, not logged";
        } else {
            if (it == senders_.end()) it = senders_.emplace(sender, Counts{}).first;
            auto& count = cut ? it->second.cuts : it->second.drops;
            // The post-increment means a message is built only when the count was 0, that is, for
            // the sender's first drop or first cut.
            if (count++ > 0) return;
            if (cut)
                message = "RTPS submessage from GUID prefix " + PrefixText(sender) + " cut before the middleware read it: " +
                          what + "; later cuts of this sender are counted, not logged";
            else
                message = "RTPS submessage from GUID prefix " + PrefixText(sender) +
                          " dropped before the middleware read it: " + what +
                          "; such submessages of this sender are dropped again (counted, not logged)";
        }
    }
    // Logged after the lock is released, so logging does not hold up other callers.
    VT_LOG(Velorin::warning, message);
}

std::uint64_t SenderDrops::DropsOf(const Prefix& sender) const
{
    std::lock_guard lock(mutex_);
    auto it = senders_.find(sender);
    return it == senders_.end() ? 0 : it->second.drops;
}

std::uint64_t SenderDrops::CutsOf(const Prefix& sender) const
{
    std::lock_guard lock(mutex_);
    auto it = senders_.find(sender);
    return it == senders_.end() ? 0 : it->second.cuts;
}

std::uint64_t SenderDrops::Total() const
{
    std::lock_guard lock(mutex_);
    return total_;
}

}  // namespace mw
