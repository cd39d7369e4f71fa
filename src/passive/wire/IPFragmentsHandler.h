#pragma once

// Collects the IPv4 fragments of one datagram at a time and joins them once the last fragment
// has arrived after all the others. Fragments belong to the same datagram when source,
// destination, protocol and identification all agree; a fragment of another datagram starts a
// new collection. Used by one capture thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "passive/wire/PacketRecords.h"

class IPFragmentsHandler {
public:
    // Largest IPv4 datagram, header included.
    static constexpr std::size_t kMaximumDatagram = 65535;

    void InsertFragment(const std::shared_ptr<IPFragment>& fragment);
    // The joined datagram once complete, else empty; a datagram that cannot be joined is dropped
    // with a warning.
    std::shared_ptr<IPCompleteMessage> GetCompleteMessage();
    void Restart();
    // Drops what is being collected, with a warning naming the datagram (end of capture).
    void DiscardPending();

    bool Collecting() const { return currentId != -1; }

private:
    struct DatagramKey {
        std::string source;
        std::string destination;
        std::uint8_t protocol = 0;
        bool operator==(const DatagramKey&) const = default;
    };

    std::map<std::uint16_t, std::shared_ptr<IPFragment>> fragments;
    std::int32_t currentId = -1;
    DatagramKey currentKey;
    bool lastFragmentReceived = false;
    std::size_t heldBytes = 0;
};
