/*
 * Reassembles IPv4 fragments keyed by source, destination, protocol and identification, within a
 * shared ReassemblyBudget that limits the number of datagrams and their estimated memory. Each
 * held datagram sits in three places: the table, the byAge list in order of first arrival, and
 * either its sender's byLatest queue, ordered by latest fragment, or the unable list.
 * InsertFragment expires old datagrams and rejects oversized, duplicate, overlapping or
 * contradictory fragments. It then charges the budget, making room from unable or long-waiting
 * datagrams. Once the held bytes reach the known end, it joins the pieces for GetCompleteMessage
 * to hand over once. Forget is the only way a datagram leaves, and it returns the charge.
 */
#include "passive/wire/IPFragmentsHandler.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/log/EngineLog.h"

namespace {

const char* const kTapAdvice = ". Verify proper Tap / PortMirror configuration";

std::uint64_t CaptureTime(const PacketHeader* packet) {
    // Capture time in microseconds; a fragment without a packet header counts as 0, which never
    // moves latest back.
    return packet ? std::uint64_t{packet->ts_sec} * 1000000u + packet->ts_usec : 0;
}

std::string Named(std::size_t fragments, std::uint16_t id, const std::string& source) {
    return std::to_string(fragments) + " IP fragments under ID " + std::to_string(id) + " from IP " + source;
}

// The allocator's header and rounding on every block, and the count block of a record made shared in
// place.
constexpr std::size_t kBlockOverhead = 16;
constexpr std::size_t kSharedCount = 16;
// A node of a balanced tree or of a list: its links, then its value.
constexpr std::size_t kTreeLinks = 32;
constexpr std::size_t kListLinks = 16;

}  // namespace

// Its node in the table, and its nodes in byAge and in its sender's queue (or `unable`).
const std::size_t IPFragmentsHandler::kDatagramCost =
    kTreeLinks + sizeof(Entry) + kBlockOverhead + 2 * (kListLinks + sizeof(Entry*) + kBlockOverhead);
// A sender's record is charged with its first datagram and returned with its last.
const std::size_t IPFragmentsHandler::kSenderCost =
    kTreeLinks + sizeof(std::pair<const SenderKey, Sender>) + kBlockOverhead;

std::size_t IPFragmentsHandler::FragmentCost(std::size_t capacity) {
    // A fragment's headers live in its frame's records, which it keeps whole.
    constexpr std::size_t kRecords = (kSharedCount + sizeof(FrameRecords) + kBlockOverhead) +
                                     (kSharedCount + sizeof(IPFragment) + kBlockOverhead) +
                                     (kTreeLinks + sizeof(std::pair<const std::uint32_t, std::shared_ptr<IPFragment>>) +
                                      kBlockOverhead);
    // Capacity is charged rather than size, because the vector holds its whole block; a fragment
    // without bytes costs only its records.
    const std::size_t bytes = capacity == 0 ? 0 : ByteVector::allocator_type::BlockSize(capacity) + kBlockOverhead;
    return kRecords + bytes;
}

IPFragmentsHandler::IPFragmentsHandler(const Limits& bounds)
    : IPFragmentsHandler(std::make_shared<ReassemblyBudget>(bounds.datagrams, bounds.bytes), bounds.ageMicroseconds) {}

IPFragmentsHandler::IPFragmentsHandler(std::shared_ptr<ReassemblyBudget> bounds, std::uint64_t ageMicroseconds)
    : budget(std::move(bounds)), ageLimit(ageMicroseconds) {}

IPFragmentsHandler::~IPFragmentsHandler() { Restart(); }

void IPFragmentsHandler::InsertFragment(const std::shared_ptr<IPFragment>& fragment) {
    // A completion that was not taken before the next fragment arrives is discarded here.
    completed.reset();
    const IPHeader& ip = *fragment->ipHeader;
    const std::string id = std::to_string(ip.identification);
    const std::size_t size = fragment->payload ? fragment->payload->size() : 0;
    const bool last = ip.more_fragments_flag == 0;
    const std::uint32_t begin = ip.fragment_offset;
    // Offsets are in bytes: a fragment with offset 1480 and 1480 bytes ends at 2960.
    const std::uint32_t end = begin + static_cast<std::uint32_t>(size);

    ++arrivals;
    // The clock is the greatest capture time seen so far, so a frame stamped earlier does not move
    // it back.
    latest = std::max(latest, CaptureTime(fragment->packetHeader.get()));
    // Expiry runs before the lookup, so the lookup never finds a datagram that is already too old.
    EvictExpired(latest);

    const Key key{ip.src_ip, ip.dst_ip, ip.protocolNumber, ip.identification};
    auto it = datagrams.find(key);
    // No part of an IPv4 datagram lies beyond 65,535 bytes: anything else is forged or broken.
    if (ip.header_length + end > kMaximumDatagram) {
        const std::string why = "Discarding IP fragments under ID " + id + " from IP " + ip.src_ip +
                                ": the datagram would exceed " + std::to_string(kMaximumDatagram) + " bytes";
        if (it != datagrams.end()) {
            Evict(*it, Drop::kOversized, why);
        } else {
            ++dropped[static_cast<std::size_t>(Drop::kOversized)];
            Report(Drop::kOversized, why);
        }
        return;
    }
    // An empty last fragment is kept, because it fixes where the datagram ends.
    if (size == 0 && !last) {
        VT_LOG(Velorin::debug, "Ignoring an empty IP fragment under ID " + id + " from IP " + ip.src_ip);
        return;
    }

    if (it != datagrams.end()) {
        const Datagram& held = it->second;
        const auto next = held.fragments.lower_bound(begin);
        // A fragment with the same offset, size and MF flag as one already held is a duplicate: it
        // is dropped and the datagram kept. A fragment that differs at the same offset goes on to
        // the overlap tests instead.
        if (next != held.fragments.end() && next->first == begin && next->second->payload->size() == size &&
            next->second->ipHeader->more_fragments_flag == ip.more_fragments_flag) {
            ++dropped[static_cast<std::size_t>(Drop::kDuplicate)];
            Report(Drop::kDuplicate, "received a duplicate IP fragment with ID " + id + kTapAdvice);
            return;
        }
        const bool overlapsNext = next != held.fragments.end() && next->first < end;
        // next is the first piece at or after begin. With [0,1480) held, a fragment that begins at
        // 1000 overlaps the piece before it.
        const bool overlapsPrevious = next != held.fragments.begin() &&
                                      std::prev(next)->first + std::prev(next)->second->payload->size() > begin;
        // One end only, and nothing behind it.
        const bool endDisagrees = last ? (held.endKnown && held.end != end) ||
                                             held.fragments.lower_bound(end) != held.fragments.end()
                                       : held.endKnown && end > held.end;
        // A last fragment must agree with any known end and have no piece at or beyond its end;
        // any other fragment must not run past a known end. Any of these evicts the whole
        // datagram.
        if (overlapsNext || overlapsPrevious || endDisagrees) {
            Evict(*it, Drop::kOverlap,
                  "Cannot construct IP fragments under ID" + id + " from IP " + ip.src_ip +
                      ": its fragments overlap or disagree on its end" + kTapAdvice);
            return;
        }
    }

    // A datagram that lost a fragment to the budget waits, holding no more, until room is needed.
    if (it != datagrams.end() && it->second.lostFragment) {
        // A datagram that has lost a fragment cannot complete, so its later fragments are refused
        // rather than charged.
        ++dropped[static_cast<std::size_t>(Drop::kBytes)];
        Report(Drop::kBytes, "Discarding an IP fragment under ID " + id + " from IP " + ip.src_ip +
                                 ": the datagram lost a fragment already");
        return;
    }

    // Over a bound, the datagrams that can no longer complete make room. Past them the fragment is
    // refused and the datagrams in progress are kept, as Linux does: were the oldest pushed out instead,
    // its next fragment would push out another as a new datagram, and none would ever complete.
    const bool added = it == datagrams.end();
    const SenderKey from{ip.src_ip, ip.dst_ip, ip.protocolNumber};
    const std::size_t cost = FragmentCost(fragment->payload ? fragment->payload->capacity() : 0) +
                             (added ? kDatagramCost : 0);
    // Making room may take the sender's last datagram, and its record with it.
    std::size_t charged = 0;
    const auto take = [&] {
        // The charge is recomputed on each try: GiveWay may evict the sender's last datagram,
        // after which a new datagram also pays for a new sender record.
        charged = cost + (added && !senders.contains(from) ? kSenderCost : 0);
        return budget->Take(added ? 1 : 0, charged);
    };
    // self keeps GiveWay from evicting the datagram that this fragment belongs to.
    const Entry* const self = added ? nullptr : &*it;
    if (!added) {
        // latest is an arrival number, not a time; it orders the sender's queue and is compared
        // with began in WentOn.
        it->second.latest = arrivals;
        Touch(*it);
    }
    bool room = take();
    while (!room && GiveWay(self)) room = take();
    if (!room) {
        // The count limit is blamed only when a new datagram was needed and the count is full;
        // otherwise the byte limit is.
        const Drop kind = added && budget->Datagrams() >= budget->DatagramLimit() ? Drop::kCount : Drop::kBytes;
        ++dropped[static_cast<std::size_t>(kind)];
        Report(kind, "Discarding an IP fragment under ID " + id + " from IP " + ip.src_ip +
                         (kind == Drop::kCount
                              ? ": " + std::to_string(budget->DatagramLimit()) + " datagrams are being reassembled"
                              : ": the fragments held would cost more than " + std::to_string(budget->ByteLimit()) +
                                    " bytes"));
        if (!added) {
            // This datagram can no longer complete, so it is marked unable and will be among the
            // first to give way.
            it->second.lostFragment = true;
            MarkUnable(*it);
        }
        return;
    }
    heldBytes += charged;
    if (added) {
        it = datagrams.emplace(key, Datagram{}).first;
        Datagram& fresh = it->second;
        const auto sender = senders.try_emplace(from).first;
        ++sender->second.datagrams;
        fresh.sender = sender;
        // Map nodes do not move, so &*it stays valid. The stored list iterators let Forget and
        // Touch unlink the datagram in constant time.
        fresh.place = sender->second.byLatest.insert(sender->second.byLatest.end(), &*it);
        fresh.age = byAge.insert(byAge.end(), &*it);
        // firstSeen is a capture time and is used for ageing; began and latest are arrival numbers
        // and are used for ordering.
        fresh.firstSeen = latest;
        fresh.began = fresh.latest = arrivals;
    }
    Datagram& datagram = it->second;

    datagram.fragments.emplace(begin, fragment);
    // bytes counts payload only. With no overlaps and nothing beyond the end, bytes equals end
    // exactly when the datagram is whole: [0,1480) and [1480,2000) with end 2000.
    datagram.bytes += size;
    datagram.cost += cost;
    if (last) {
        datagram.end = end;
        datagram.endKnown = true;
    }
    // The second fragment shows that this datagram is still going on, so WentOn may mark the
    // sender's datagrams that stalled before it began.
    if (datagram.fragments.size() == 2) WentOn(datagram.sender->second, datagram.began);
    // Fragments never overlap and none lies behind the end: the bytes held tell when it is whole.
    if (!datagram.endKnown || datagram.bytes != datagram.end) return;

    auto joined = std::make_shared<ByteVector>();
    joined->reserve(datagram.bytes);
    // The map is ordered by offset, so the pieces are appended in datagram order.
    for (const auto& [offset, piece] : datagram.fragments) {
        joined->insert(joined->end(), piece->payload->begin(), piece->payload->end());
    }
    // The message carries the headers of the fragment that completed it.
    completed = std::make_shared<IPCompleteMessage>(fragment->packetHeader, fragment->ipHeader, std::move(joined));
    // joined holds its own copy of the bytes, so the fragments and their charge can be released.
    Forget(*it);
}

// Moving out leaves completed empty, so each message is handed over at most once.
std::shared_ptr<IPCompleteMessage> IPFragmentsHandler::GetCompleteMessage() { return std::move(completed); }

void IPFragmentsHandler::Restart() {
    VT_LOG(Velorin::trace, "IPFragmentsHandler::Restart");
    // Every charge goes back to the shared budget at once: one per datagram, plus all of
    // heldBytes.
    budget->Give(datagrams.size(), heldBytes);
    byAge.clear();
    unable.clear();
    datagrams.clear();
    senders.clear();
    heldBytes = 0;
    completed.reset();
}

void IPFragmentsHandler::DiscardPending() {
    while (!byAge.empty()) {
        // Evict removes the front of byAge, so the loop always ends.
        Entry& datagram = *byAge.front();
        Evict(datagram, Drop::kUnfinished,
              "Discarding " + Named(datagram.second.fragments.size(), datagram.first.identification,
                                    datagram.first.source) +
                  ": the datagram never completed");
    }
    Restart();
}

void IPFragmentsHandler::Evict(Entry& datagram, Drop kind, const std::string& why) {
    ++dropped[static_cast<std::size_t>(kind)];
    Report(kind, why);
    Forget(datagram);
}

void IPFragmentsHandler::Forget(Entry& entry) {
    Datagram& datagram = entry.second;
    Sender& sender = datagram.sender->second;
    // place points into whichever list the datagram is in now: unable or its sender's queue.
    std::size_t cost = datagram.cost;
    (datagram.unable ? unable : sender.byLatest).erase(datagram.place);
    byAge.erase(datagram.age);
    // The sender's record goes with its last datagram; its cost was charged together with that
    // datagram's first Take.
    if (--sender.datagrams == 0) {
        senders.erase(datagram.sender);
        cost += kSenderCost;
    }
    budget->Give(1, cost);
    heldBytes -= cost;
    // The entry lives in this map node, so nothing from it is used after the erase.
    datagrams.erase(datagrams.find(entry.first));
}

void IPFragmentsHandler::EvictExpired(std::uint64_t now) {
    while (!byAge.empty()) {
        Entry& datagram = *byAge.front();
        // byAge is in order of first arrival, with firstSeen never decreasing, so the first
        // datagram that is young enough ends the scan.
        if (now - datagram.second.firstSeen <= ageLimit) return;
        Evict(datagram, Drop::kAge,
              "Discarding " + Named(datagram.second.fragments.size(), datagram.first.identification,
                                    datagram.first.source) +
                  ": the datagram was not complete within " + std::to_string(ageLimit / 1000000) + " s" + kTapAdvice);
    }
}

bool IPFragmentsHandler::GiveWay(const Entry* keep) {
    Entry* chosen = nullptr;
    // Unable datagrams are chosen first, in the order in which they were marked.
    for (Entry* candidate : unable) {
        if (candidate == keep) continue;
        chosen = candidate;
        break;
    }
    if (chosen == nullptr) {
        // Otherwise only the oldest datagram can be chosen, and only once it has waited
        // kGiveWayMicroseconds; every datagram after it is younger, so the search stops there.
        for (Entry* oldest : byAge) {
            if (oldest == keep) continue;
            if (latest - oldest->second.firstSeen >= kGiveWayMicroseconds) chosen = oldest;
            break;
        }
    }
    if (chosen == nullptr) return false;
    Evict(*chosen, Drop::kGaveWay,
          "Discarding " + Named(chosen->second.fragments.size(), chosen->first.identification, chosen->first.source) +
              ": the datagram can no longer complete and gives way to newer ones" + kTapAdvice);
    return true;
}

void IPFragmentsHandler::Touch(Entry& entry) {
    Datagram& datagram = entry.second;
    Queue& queue = datagram.sender->second.byLatest;
    if (datagram.unable) {
        // A fragment came after all: it may yet complete.
        queue.splice(queue.end(), unable, datagram.place);
        // The datagram leaves unable and goes to the back of its sender's queue, as its latest.
        datagram.unable = false;
    } else {
        // Splicing within the same list moves the datagram to the back without reallocating it,
        // keeping byLatest ordered by latest arrival.
        queue.splice(queue.end(), queue, datagram.place);
    }
}

void IPFragmentsHandler::WentOn(Sender& sender, std::uint64_t began) {
    // wentOn only moves forward, so an older datagram going on changes nothing.
    if (began <= sender.wentOn) return;
    sender.wentOn = began;
    // Its queue is in the order of their latest fragments: those left before `began` come first.
    while (!sender.byLatest.empty() && sender.byLatest.front()->second.latest < began) {
        MarkUnable(*sender.byLatest.front());
    }
}

void IPFragmentsHandler::MarkUnable(Entry& entry) {
    Datagram& datagram = entry.second;
    if (datagram.unable) return;
    // The datagram's place now points into unable, which Forget and Touch rely on through the
    // unable flag.
    unable.splice(unable.end(), datagram.sender->second.byLatest, datagram.place);
    datagram.unable = true;
}

void IPFragmentsHandler::Report(Drop kind, const std::string& text) {
    // A broken tap or a hostile sender repeats the same fault on every datagram: say it once.
    if (dropped[static_cast<std::size_t>(kind)] == 1) {
        VT_LOG(Velorin::warning, text);
    } else {
        VT_LOG(Velorin::debug, text);
    }
}
