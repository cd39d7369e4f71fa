#pragma once

// Reassembles IPv4 datagrams from their fragments. Fragments belong to the same datagram when
// source, destination, protocol and identification all agree; any number of datagrams may be in
// progress at once, their fragments interleaved and in any order. An exact duplicate of a held
// fragment is dropped; fragments that overlap otherwise cost their datagram, as Linux hosts treat
// them. The table of datagrams in progress is bounded in count, bytes and age (capture time); a
// datagram pushed out by a bound is dropped. Every kind of drop is logged at warning the first
// time and at debug afterwards. Used by one capture thread only.

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "passive/wire/PacketRecords.h"

class IPFragmentsHandler {
public:
    // Largest IPv4 datagram, header included.
    static constexpr std::size_t kMaximumDatagram = 65535;

    struct Limits {
        std::size_t datagrams = 1024;              // datagrams in progress
        std::size_t bytes = 4 * 1024 * 1024;       // fragment payload held, all datagrams together
        std::uint64_t ageMicroseconds = 30000000;  // from a datagram's first fragment, in capture time
    };

    enum class Drop : std::size_t {
        kDuplicate,  // a fragment seen before (the datagram goes on)
        kOverlap,    // fragments that overlap or disagree on the datagram's end
        kOversized,  // a datagram beyond 65,535 bytes
        kAge,        // not complete within the age limit
        kCount,      // pushed out by the bound on datagrams
        kBytes,      // pushed out by the bound on bytes
        kUnfinished  // still incomplete when the capture ended
    };
    static constexpr std::size_t kDropKinds = 7;

    IPFragmentsHandler() = default;
    explicit IPFragmentsHandler(const Limits& bounds) : limits(bounds) {}

    void InsertFragment(const std::shared_ptr<IPFragment>& fragment);
    // The datagram the last inserted fragment completed, once; else empty. Its headers are those
    // of that fragment's frame.
    std::shared_ptr<IPCompleteMessage> GetCompleteMessage();
    // Drops every datagram in progress without a word.
    void Restart();
    // Drops every datagram in progress as unfinished (end of capture).
    void DiscardPending();

    std::size_t Pending() const { return datagrams.size(); }
    std::size_t HeldBytes() const { return heldBytes; }
    std::size_t Dropped(Drop kind) const { return dropped[static_cast<std::size_t>(kind)]; }

private:
    struct Key {
        std::string source;
        std::string destination;
        std::uint8_t protocol = 0;
        std::uint16_t identification = 0;
        auto operator<=>(const Key&) const = default;
    };
    struct Datagram {
        std::map<std::uint32_t, std::shared_ptr<IPFragment>> fragments;  // by offset; never overlapping
        std::size_t bytes = 0;
        std::uint32_t end = 0;  // the payload's size, once the last fragment has been seen
        bool endKnown = false;
        std::uint64_t firstSeen = 0;  // capture time, microseconds
        std::list<Key>::iterator age;
    };
    using Table = std::map<Key, Datagram>;

    void Evict(Table::iterator datagram, Drop kind, const std::string& why);
    void EvictExpired(std::uint64_t now);
    void Report(Drop kind, const std::string& text);

    Limits limits;
    Table datagrams;
    std::list<Key> byAge;  // oldest first
    std::size_t heldBytes = 0;
    std::uint64_t latest = 0;  // newest capture time seen
    std::shared_ptr<IPCompleteMessage> completed;
    std::array<std::size_t, kDropKinds> dropped{};
};
