#pragma once

// The submessages dropped from each sender (GUID prefix) for being malformed: the first drop of a sender
// is logged with its prefix, later ones only counted. Bounded: kMaxSenders are named; drops from senders
// beyond them are counted together, the first of those logged once.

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

    std::uint64_t DropsOf(const Prefix& sender) const;
    std::uint64_t Total() const;

private:
    struct PrefixHash {
        std::size_t operator()(const Prefix& p) const noexcept;
    };

    mutable std::mutex mutex_;
    std::unordered_map<Prefix, std::uint64_t, PrefixHash> senders_;
    std::uint64_t unnamed_ = 0;
    std::uint64_t total_ = 0;
};

std::string PrefixText(const SenderDrops::Prefix& prefix);

}  // namespace mw
