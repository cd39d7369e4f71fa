#pragma once

// Reassembles IPv4 datagrams from their fragments. Fragments belong to the same datagram when
// source, destination, protocol and identification all agree; any number of datagrams may be in
// progress at once, their fragments interleaved and in any order. An exact duplicate of a held
// fragment is dropped; fragments that overlap otherwise cost their datagram, as Linux hosts treat
// them. The datagrams in progress are bounded in age (capture time), and in count and in the memory
// their fragments cost by a budget of their own (one per capture).
//
// A fragment that would pass the budget first makes room from the datagrams in progress that can no
// longer complete: one that lost a fragment to the budget; one whose sender has since begun a later
// datagram and gone on with it (a sender emits a datagram's fragments together); one begun more than
// a second ago, capture time. Only when none is left is the fragment refused, and the other datagrams
// in progress are kept, so interleaving beyond the budget still completes what fits. Every kind of
// drop is logged at warning the first time and at debug afterwards. Used by one capture thread only.

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "passive/wire/PacketRecords.h"
#include "passive/wire/ReassemblyBudget.h"

class IPFragmentsHandler {
public:
    // Largest IPv4 datagram, header included.
    static constexpr std::size_t kMaximumDatagram = 65535;

    static constexpr std::uint64_t kDefaultAgeMicroseconds = 30000000;
    // Capture time after which a datagram still in progress gives way to new ones when room is needed.
    static constexpr std::uint64_t kGiveWayMicroseconds = 1000000;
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
        kBytes,      // a fragment refused by the bound on bytes, or a later one of the datagram it cost
        kGaveWay,    // a datagram that could no longer complete, dropped to make room
        kUnfinished  // still incomplete when the capture ended
    };
    static constexpr std::size_t kDropKinds = 8;

    IPFragmentsHandler() : IPFragmentsHandler(Limits{}) {}
    // Bounds of its own.
    explicit IPFragmentsHandler(const Limits& bounds);
    explicit IPFragmentsHandler(std::shared_ptr<ReassemblyBudget> budget,
                                std::uint64_t ageMicroseconds = kDefaultAgeMicroseconds);
    ~IPFragmentsHandler();
    IPFragmentsHandler(const IPFragmentsHandler&) = delete;
    IPFragmentsHandler& operator=(const IPFragmentsHandler&) = delete;

    // What holding a fragment whose bytes have room for `capacity` costs: the block of its bytes, its
    // frame's records, its own record and its node in its datagram's map. A datagram in progress
    // costs kDatagramCost besides its fragments, and each sender with datagrams in progress
    // kSenderCost.
    static std::size_t FragmentCost(std::size_t capacity);
    static const std::size_t kDatagramCost;
    static const std::size_t kSenderCost;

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
    struct SenderKey {
        std::string source;
        std::string destination;
        std::uint8_t protocol = 0;
        auto operator<=>(const SenderKey&) const = default;
    };
    struct Datagram;
    using Entry = std::pair<const Key, Datagram>;
    using Queue = std::list<Entry*>;
    struct Sender {
        Queue byLatest;          // its datagrams that may still complete, least recently added to first
        std::uint64_t wentOn = 0;  // the arrival of the latest-begun datagram it went on with
        std::size_t datagrams = 0;
    };
    using Senders = std::map<SenderKey, Sender>;
    struct Datagram {
        std::map<std::uint32_t, std::shared_ptr<IPFragment>> fragments;  // by offset; never overlapping
        std::size_t bytes = 0;  // payload held
        std::size_t cost = 0;   // taken from the budget, kDatagramCost included
        std::uint32_t end = 0;  // the payload's size, once the last fragment has been seen
        bool endKnown = false;
        std::uint64_t firstSeen = 0;  // capture time, microseconds
        std::uint64_t began = 0;      // arrival (count of fragments seen) of its first fragment
        std::uint64_t latest = 0;     // arrival of its latest fragment
        bool lostFragment = false;    // a fragment was refused: it never completes
        bool unable = false;          // queued in `unable` rather than in its sender's byLatest
        Queue::iterator age;
        Queue::iterator place;
        Senders::iterator sender;
    };
    using Table = std::map<Key, Datagram>;

    void Evict(Entry& datagram, Drop kind, const std::string& why);
    // Drops a datagram from the table and gives its cost back to the budget.
    void Forget(Entry& datagram);
    void EvictExpired(std::uint64_t now);
    // Drops one datagram in progress other than `keep` that can no longer complete; false when there
    // is none.
    bool GiveWay(const Entry* keep);
    // Moves the datagram behind its sender's others, or back from `unable`.
    void Touch(Entry& datagram);
    // The sender went on with a datagram begun at `began`: those it left before then are unable.
    void WentOn(Sender& sender, std::uint64_t began);
    void MarkUnable(Entry& datagram);
    void Report(Drop kind, const std::string& text);

    std::shared_ptr<ReassemblyBudget> budget;
    std::uint64_t ageLimit;
    Table datagrams;
    Senders senders;
    Queue byAge;   // oldest first
    Queue unable;  // datagrams known unable to complete, first judged first
    std::size_t heldBytes = 0;  // the cost of the datagrams in progress and their senders
    std::uint64_t latest = 0;   // newest capture time seen
    std::uint64_t arrivals = 0;  // fragments seen
    std::shared_ptr<IPCompleteMessage> completed;
    std::array<std::size_t, kDropKinds> dropped{};
};
