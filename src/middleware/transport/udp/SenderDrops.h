#pragma once

// The submessages dropped from each sender (GUID prefix) for being malformed, and those cut (passed on
// with less in them than they said, such as a HEARTBEAT moving a writer on by fewer sequence numbers):
// the first drop and the first cut of a sender are logged with its prefix, later ones only counted.
// Bounded: kMaxSenders are named; drops and cuts from senders beyond them are counted together, the first
// of those logged once.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mw {

class SenderDrops {
public:
    static constexpr std::size_t kMaxSenders = 1024;
    using Prefix = std::array<std::uint8_t, 12>;

    // Notes one dropped submessage; `what` says which and why.
    void Note(const Prefix& sender, const std::string& what);
    // Notes one cut submessage; `what` says which and how.
    void NoteCut(const Prefix& sender, const std::string& what);

    std::uint64_t DropsOf(const Prefix& sender) const;
    std::uint64_t CutsOf(const Prefix& sender) const;
    // Drops and cuts.
    std::uint64_t Total() const;

private:
    struct PrefixHash {
        std::size_t operator()(const Prefix& p) const noexcept;
    };
    struct Counts {
        std::uint64_t drops = 0;
        std::uint64_t cuts = 0;
    };

    void Count(const Prefix& sender, const std::string& what, bool cut);

    mutable std::mutex mutex_;
    std::unordered_map<Prefix, Counts, PrefixHash> senders_;
    std::uint64_t unnamed_ = 0;
    std::uint64_t total_ = 0;
};

std::string PrefixText(const SenderDrops::Prefix& prefix);

}  // namespace mw
