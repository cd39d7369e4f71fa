#pragma once

// Reassembles IPv4 datagrams from their fragments. Fragments belong to the same datagram when
// source, destination, protocol and identification all agree; any number of datagrams may be in
// progress at once, their fragments interleaved and in any order. An exact duplicate of a held
// fragment is dropped; fragments that overlap otherwise cost their datagram, as Linux hosts treat
// them. The datagrams in progress are bounded in age (capture time), and in count and in the memory
// their fragments cost by a budget that may be shared with other handlers: a fragment that would
// pass the budget is refused, and the datagrams in progress are kept. Every kind of drop is logged
// at warning the first time and at debug afterwards. Used by one capture thread only.

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "passive/wire/PacketRecords.h"
#include "passive/wire/ReassemblyBudget.h"

class IPFragmentsHandler {
public:
    // Largest IPv4 datagram, header included.
    static constexpr std::size_t kMaximumDatagram = 65535;

    static constexpr std::uint64_t kDefaultAgeMicroseconds = 30000000;
    struct Limits {
        std::size_t datagrams = ReassemblyBudget::kDefaultDatagrams;  // datagrams in progress
        std::size_t bytes = ReassemblyBudget::kDefaultBytes;  // what the held fragments cost (FragmentCost)
        std::uint64_t ageMicroseconds = kDefaultAgeMicroseconds;  // from a datagram's first fragment, capture time
    };

    enum class Drop : std::size_t {
        kDuplicate,  // a fragment seen before (the datagram goes on)
        kOverlap,    // fragments that overlap or disagree on the datagram's end
        kOversized,  // a datagram beyond 65,535 bytes
        kAge,        // not complete within the age limit
        kCount,      // a new datagram refused by the bound on datagrams
        kBytes,      // a fragment refused by the bound on bytes
        kUnfinished  // still incomplete when the capture ended
    };
    static constexpr std::size_t kDropKinds = 7;

    IPFragmentsHandler() : IPFragmentsHandler(Limits{}) {}
    // Bounds of its own.
    explicit IPFragmentsHandler(const Limits& bounds);
    // Bounds shared with the other handlers of `shared`.
    explicit IPFragmentsHandler(std::shared_ptr<ReassemblyBudget> shared,
                                std::uint64_t ageMicroseconds = kDefaultAgeMicroseconds);
    ~IPFragmentsHandler();
    IPFragmentsHandler(const IPFragmentsHandler&) = delete;
    IPFragmentsHandler& operator=(const IPFragmentsHandler&) = delete;

    // What holding a fragment whose bytes have room for `capacity` costs: the block of its bytes, its
    // frame's records, its own record and its node in its datagram's map. A datagram in progress
    // costs kDatagramCost besides its fragments.
    static std::size_t FragmentCost(std::size_t capacity);
    static const std::size_t kDatagramCost;

    void InsertFragment(const std::shared_ptr<IPFragment>& fragment);
    // The datagram the last inserted fragment completed, once; else empty. Its headers are those
    // of that fragment's frame.
    std::shared_ptr<IPCompleteMessage> GetCompleteMessage();
    // Drops every datagram in progress without a word.
    void Restart();
    // Drops every datagram in progress as unfinished (end of capture).
    void DiscardPending();

    std::size_t Pending() const { return datagrams.size(); }
    // What this handler's datagrams in progress cost, in the budget's bytes.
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
        std::size_t bytes = 0;  // payload held
        std::size_t cost = 0;   // taken from the budget, kDatagramCost included
        std::uint32_t end = 0;  // the payload's size, once the last fragment has been seen
        bool endKnown = false;
        std::uint64_t firstSeen = 0;  // capture time, microseconds
        std::list<Key>::iterator age;
    };
    using Table = std::map<Key, Datagram>;

    void Evict(Table::iterator datagram, Drop kind, const std::string& why);
    // Drops a datagram from the table and gives its cost back to the budget.
    void Forget(Table::iterator datagram);
    void EvictExpired(std::uint64_t now);
    void Report(Drop kind, const std::string& text);

    std::shared_ptr<ReassemblyBudget> budget;
    std::uint64_t ageLimit;
    Table datagrams;
    std::list<Key> byAge;  // oldest first
    std::size_t heldBytes = 0;  // the cost of the datagrams in progress
    std::uint64_t latest = 0;  // newest capture time seen
    std::shared_ptr<IPCompleteMessage> completed;
    std::array<std::size_t, kDropKinds> dropped{};
};
