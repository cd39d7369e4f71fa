#include "passive/wire/IPFragmentsHandler.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/log/EngineLog.h"

namespace {

const char* const kTapAdvice = ". Verify proper Tap / PortMirror configuration";

std::uint64_t CaptureTime(const PacketHeader* packet) {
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

const std::size_t IPFragmentsHandler::kDatagramCost =
    kTreeLinks + sizeof(std::pair<const Key, Datagram>) + kBlockOverhead + kListLinks + sizeof(Key) + kBlockOverhead;

std::size_t IPFragmentsHandler::FragmentCost(std::size_t capacity) {
    // A fragment's headers live in its frame's records, which it keeps whole.
    constexpr std::size_t kRecords = (kSharedCount + sizeof(FrameRecords) + kBlockOverhead) +
                                     (kSharedCount + sizeof(IPFragment) + kBlockOverhead) +
                                     (kTreeLinks + sizeof(std::pair<const std::uint32_t, std::shared_ptr<IPFragment>>) +
                                      kBlockOverhead);
    const std::size_t bytes = capacity == 0 ? 0 : ByteVector::allocator_type::BlockSize(capacity) + kBlockOverhead;
    return kRecords + bytes;
}

IPFragmentsHandler::IPFragmentsHandler(const Limits& bounds)
    : IPFragmentsHandler(std::make_shared<ReassemblyBudget>(bounds.datagrams, bounds.bytes), bounds.ageMicroseconds) {}

IPFragmentsHandler::IPFragmentsHandler(std::shared_ptr<ReassemblyBudget> shared, std::uint64_t ageMicroseconds)
    : budget(std::move(shared)), ageLimit(ageMicroseconds) {}

IPFragmentsHandler::~IPFragmentsHandler() { Restart(); }

void IPFragmentsHandler::InsertFragment(const std::shared_ptr<IPFragment>& fragment) {
    completed.reset();
    const IPHeader& ip = *fragment->ipHeader;
    const std::string id = std::to_string(ip.identification);
    const std::size_t size = fragment->payload ? fragment->payload->size() : 0;
    const bool last = ip.more_fragments_flag == 0;
    const std::uint32_t begin = ip.fragment_offset;
    const std::uint32_t end = begin + static_cast<std::uint32_t>(size);

    latest = std::max(latest, CaptureTime(fragment->packetHeader.get()));
    EvictExpired(latest);

    const Key key{ip.src_ip, ip.dst_ip, ip.protocolNumber, ip.identification};
    auto it = datagrams.find(key);
    // No part of an IPv4 datagram lies beyond 65,535 bytes: anything else is forged or broken.
    if (ip.header_length + end > kMaximumDatagram) {
        const std::string why = "Discarding IP fragments under ID " + id + " from IP " + ip.src_ip +
                                ": the datagram would exceed " + std::to_string(kMaximumDatagram) + " bytes";
        if (it != datagrams.end()) {
            Evict(it, Drop::kOversized, why);
        } else {
            ++dropped[static_cast<std::size_t>(Drop::kOversized)];
            Report(Drop::kOversized, why);
        }
        return;
    }
    if (size == 0 && !last) {
        VT_LOG(Velorin::debug, "Ignoring an empty IP fragment under ID " + id + " from IP " + ip.src_ip);
        return;
    }

    if (it != datagrams.end()) {
        const Datagram& held = it->second;
        const auto next = held.fragments.lower_bound(begin);
        if (next != held.fragments.end() && next->first == begin && next->second->payload->size() == size &&
            next->second->ipHeader->more_fragments_flag == ip.more_fragments_flag) {
            ++dropped[static_cast<std::size_t>(Drop::kDuplicate)];
            Report(Drop::kDuplicate, "received a duplicate IP fragment with ID " + id + kTapAdvice);
            return;
        }
        const bool overlapsNext = next != held.fragments.end() && next->first < end;
        const bool overlapsPrevious = next != held.fragments.begin() &&
                                      std::prev(next)->first + std::prev(next)->second->payload->size() > begin;
        // One end only, and nothing behind it.
        const bool endDisagrees = last ? (held.endKnown && held.end != end) ||
                                             held.fragments.lower_bound(end) != held.fragments.end()
                                       : held.endKnown && end > held.end;
        if (overlapsNext || overlapsPrevious || endDisagrees) {
            Evict(it, Drop::kOverlap,
                  "Cannot construct IP fragments under ID" + id + " from IP " + ip.src_ip +
                      ": its fragments overlap or disagree on its end" + kTapAdvice);
            return;
        }
    }

    // Over a bound the fragment is refused and the datagrams in progress are kept, as Linux does:
    // were the oldest pushed out instead, its next fragment would push out another as a new datagram,
    // and none would ever complete.
    const bool added = it == datagrams.end();
    const std::size_t cost = FragmentCost(fragment->payload ? fragment->payload->capacity() : 0) +
                             (added ? kDatagramCost : 0);
    if (!budget->Take(added ? 1 : 0, cost)) {
        const Drop kind = added && budget->Datagrams() >= budget->DatagramLimit() ? Drop::kCount : Drop::kBytes;
        ++dropped[static_cast<std::size_t>(kind)];
        Report(kind, "Discarding an IP fragment under ID " + id + " from IP " + ip.src_ip +
                         (kind == Drop::kCount
                              ? ": " + std::to_string(budget->DatagramLimit()) + " datagrams are being reassembled"
                              : ": the fragments held would cost more than " + std::to_string(budget->ByteLimit()) +
                                    " bytes"));
        return;
    }
    heldBytes += cost;
    if (added) {
        it = datagrams.emplace(key, Datagram{}).first;
        byAge.push_back(key);
        it->second.age = std::prev(byAge.end());
        it->second.firstSeen = latest;
    }
    Datagram& datagram = it->second;

    datagram.fragments.emplace(begin, fragment);
    datagram.bytes += size;
    datagram.cost += cost;
    if (last) {
        datagram.end = end;
        datagram.endKnown = true;
    }
    // Fragments never overlap and none lies behind the end: the bytes held tell when it is whole.
    if (!datagram.endKnown || datagram.bytes != datagram.end) return;

    auto joined = std::make_shared<ByteVector>();
    joined->reserve(datagram.bytes);
    for (const auto& [offset, piece] : datagram.fragments) {
        joined->insert(joined->end(), piece->payload->begin(), piece->payload->end());
    }
    completed = std::make_shared<IPCompleteMessage>(fragment->packetHeader, fragment->ipHeader, std::move(joined));
    Forget(it);
}

std::shared_ptr<IPCompleteMessage> IPFragmentsHandler::GetCompleteMessage() { return std::move(completed); }

void IPFragmentsHandler::Restart() {
    VT_LOG(Velorin::trace, "IPFragmentsHandler::Restart");
    budget->Give(datagrams.size(), heldBytes);
    datagrams.clear();
    byAge.clear();
    heldBytes = 0;
    completed.reset();
}

void IPFragmentsHandler::DiscardPending() {
    while (!byAge.empty()) {
        const auto it = datagrams.find(byAge.front());
        Evict(it, Drop::kUnfinished,
              "Discarding " + Named(it->second.fragments.size(), it->first.identification, it->first.source) +
                  ": the datagram never completed");
    }
    Restart();
}

void IPFragmentsHandler::Evict(Table::iterator datagram, Drop kind, const std::string& why) {
    ++dropped[static_cast<std::size_t>(kind)];
    Report(kind, why);
    Forget(datagram);
}

void IPFragmentsHandler::Forget(Table::iterator datagram) {
    budget->Give(1, datagram->second.cost);
    heldBytes -= datagram->second.cost;
    byAge.erase(datagram->second.age);
    datagrams.erase(datagram);
}

void IPFragmentsHandler::EvictExpired(std::uint64_t now) {
    while (!byAge.empty()) {
        const auto it = datagrams.find(byAge.front());
        if (now - it->second.firstSeen <= ageLimit) return;
        Evict(it, Drop::kAge,
              "Discarding " + Named(it->second.fragments.size(), it->first.identification, it->first.source) +
                  ": the datagram was not complete within " + std::to_string(ageLimit / 1000000) +
                  " s" + kTapAdvice);
    }
}

void IPFragmentsHandler::Report(Drop kind, const std::string& text) {
    // A broken tap or a hostile sender repeats the same fault on every datagram: say it once.
    if (dropped[static_cast<std::size_t>(kind)] == 1) {
        VT_LOG(Velorin::warning, text);
    } else {
        VT_LOG(Velorin::debug, text);
    }
}
