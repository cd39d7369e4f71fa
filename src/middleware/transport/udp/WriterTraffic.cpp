/*
 * Keeps, for one receive channel, what earlier datagrams showed, so that the next one can be
 * judged. Note counts each datagram and restarts the heartbeat count when it carried one. It also
 * refreshes the slot of each writer whose heartbeat it carried and raises each writer's highest
 * sequence number. Repairs and ManyWriters only read that state, so Repairs compares a datagram
 * against what the Note calls before it recorded.
 */
#include "middleware/transport/udp/WriterTraffic.h"

#include <algorithm>

namespace mw {

WriterTraffic::WriterTraffic(std::size_t writers, std::size_t heartbeatsWithin)
    : writers_(writers), heartbeatsWithin_(heartbeatsWithin)
{
}

bool WriterTraffic::Repairs(const MessageTraffic& traffic) const
{
    // A datagram is a repair only if every writer it names is already known and its sample is not
    // above that writer's highest number. A DATA_FRAG's sample must be strictly below it: with a
    // highest of 10, a latest of 10 repairs, but a fragment of sample 10 does not.
    if (traffic.unlisted || traffic.samplesCount == 0) return false;
    return std::all_of(traffic.samples.begin(), traffic.samples.begin() + traffic.samplesCount,
                       [this](const MessageTraffic::Samples& s) {
                           const auto it = highest_.find(s.writer);
                           return it != highest_.end() && s.latest <= it->second &&
                                  (s.latestFragment == 0 || s.latestFragment < it->second);
                       });
}

void WriterTraffic::Note(const MessageTraffic& traffic)
{
    ++datagrams_;
    // The count stops at heartbeatsWithin_, so it cannot wrap. Starting at SIZE_MAX, it stays
    // there until the first heartbeat.
    if (traffic.heartbeat)
        sinceHeartbeat_ = 0;
    else if (sinceHeartbeat_ < heartbeatsWithin_)
        ++sinceHeartbeat_;
    // heard_ never grows past writers_. A known writer's slot is refreshed. A new writer takes a
    // free slot, or else the slot whose heartbeat is oldest. With writers_ of 0 nothing is
    // recorded.
    for (std::size_t i = 0; i < traffic.heartbeatWriterCount && writers_ > 0; ++i) {
        const WriterGuid& writer = traffic.heartbeatWriters[i];
        auto it = std::find_if(heard_.begin(), heard_.end(), [&](const Heard& h) { return h.writer == writer; });
        if (it == heard_.end() && heard_.size() < writers_) it = heard_.insert(heard_.end(), {writer, 0});
        if (it == heard_.end())
            it = std::min_element(heard_.begin(), heard_.end(), [](const Heard& a, const Heard& b) { return a.at < b.at; });
        *it = {writer, datagrams_};
    }
    for (std::size_t i = 0; i < traffic.samplesCount; ++i) {
        const auto& s = traffic.samples[i];
        // Fragments count toward the highest number, so a later DATA_FRAG also raises it.
        const std::uint64_t latest = std::max(s.latest, s.latestFragment);
        auto it = highest_.find(s.writer);
        if (it == highest_.end()) {
            // Forgetting a writer only costs its next repair its place ahead of the queue.
            if (highest_.size() >= kMaxWriters) highest_.erase(highest_.begin());
            highest_.emplace(s.writer, latest);
        } else {
            it->second = std::max(it->second, latest);
        }
    }
}

bool WriterTraffic::ManyWriters() const
{
    // Needs every slot filled and every heartbeat recent. With heartbeatsWithin_ 100 and
    // datagrams_ 250, an entry at 150 is 100 datagrams old, which is not below 100, so the result
    // is false.
    return heard_.size() >= writers_ &&
           std::all_of(heard_.begin(), heard_.end(), [this](const Heard& h) { return datagrams_ - h.at < heartbeatsWithin_; });
}

}  // namespace mw
