#pragma once

// The senders (vendor id and GUID prefix) of another vendor than the two the engine names, each
// reported once per engine run: every message of such a sender would otherwise write the same
// warning. The set is capped: once it is full, one debug record says so and no further sender is
// reported. Safe from any thread.

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "core/log/ReportedOnce.h"

class RTPSMessageHeader;

class UnknownVendors {
public:
    static constexpr std::size_t kCapacity = 4096;

    using Sender = std::pair<std::uint16_t, std::array<std::uint8_t, 12>>;

    UnknownVendors();

    // Logs the first message of each sender at warning.
    void Report(const RTPSMessageHeader& sender);

    std::size_t Size() const;

private:
    // Tells this set from any other, also one made later at the same address, in the threads'
    // memos of the senders they last saw.
    const std::uint64_t id;
    ReportedOnce<Sender> senders{kCapacity};
};
