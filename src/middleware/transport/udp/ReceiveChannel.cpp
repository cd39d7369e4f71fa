/*
 * For each datagram from a receive thread, decides whether to hand it on at once on that thread or
 * to queue it for the channel's own thread. The choice is made by the datagram's traffic, the
 * sockets' fill, and how many datagrams arrived back to back. One mutex guards the queues and
 * flags, and handing_ lets only one datagram be handed on at a time, whichever thread hands it.
 */
#include "middleware/transport/udp/ReceiveChannel.h"

#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "middleware/transport/udp/MessageTraffic.h"
#include "middleware/transport/udp/SocketFill.h"
#include "middleware/transport/udp/SubmessageEdit.h"

namespace mw {

using eprosima::fastrtps::rtps::Locator_t;

namespace {

// The message without its HEARTBEATs and HEARTBEAT_FRAGs, and the message with nothing else but the
// INFO_* submessages they may depend on.
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> SplitHeartbeats(std::span<const std::uint8_t> message)
{
    using namespace submessage;
    const auto without = [&](bool heartbeats) {
        auto edited = EditSubmessages(message, [heartbeats](const Submessage& s) -> std::optional<std::vector<std::uint8_t>> {
            const bool heartbeat = s.id == kHeartbeat || s.id == kHeartbeatFrag;
            const bool info = s.id == kInfoTs || s.id == kInfoDst;
            // With heartbeats set, HEARTBEAT and HEARTBEAT_FRAG are removed. Otherwise everything
            // but those and INFO_TS and INFO_DST is removed.
            if (heartbeats ? heartbeat : !heartbeat && !info) return std::vector<std::uint8_t>{};
            return std::nullopt;
        });
        return edited ? std::move(*edited) : std::vector<std::uint8_t>(message.begin(), message.end());
    };
    return {without(true), without(false)};
}

}  // namespace

ReceiveChannel::ReceiveChannel(eprosima::fastdds::rtps::TransportReceiverInterface* next, ReceiveBacklog backlog)
    : next_(next), backlog_(backlog), writers_(backlog.writers, backlog.heartbeatsWithin), thread_([this] { Run(); })
{
}

ReceiveChannel::~ReceiveChannel() { Stop(); }

void ReceiveChannel::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        // Dropping the queues here means Run sees stopped_ and returns without handing on anything
        // left.
        datagrams_.clear();
        repairs_.clear();
        bytes_ = 0;
    }
    ready_.notify_one();
    handed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ReceiveChannel::JudgeBy(std::vector<int> sockets)
{
    std::lock_guard lock(mutex_);
    sockets_ = std::move(sockets);
    asked_ = {};  // asked at the next datagram
    // This is cleared so that a share between handBack and takeOver at the first ask leaves
    // datagrams on the receive thread.
    backlogHeld_ = false;
}

void ReceiveChannel::Receive(const std::uint8_t* data, std::uint32_t size, const Locator_t& local, const Locator_t& remote)
{
    const auto arrived = Clock::now();
    const MessageTraffic traffic = TrafficOf(data, size);
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    // A datagram that arrives within backlog_.waited of the last return to the socket extends the
    // run, and a later one resets it to 0. With 20 µs, arrivals 5 µs after each return count 1, 2,
    // 3 and so on.
    waitedInARow_ = arrived - returned_ < backlog_.waited ? waitedInARow_ + 1 : 0;
    // Repairs are judged only while something is queued, and before Note adds this datagram to
    // what passed.
    const bool repair = Queued() && writers_.Repairs(traffic);
    writers_.Note(traffic);
    std::optional<double> held;
    if (arrived - asked_ >= backlog_.every) {
        asked_ = arrived;
        // The sockets are asked at most once per backlog_.every, and a nullopt share counts as a
        // backlog.
        held = FullestShare(sockets_);
        const bool fewReliableWriters = writers_.Reliable() && !writers_.ManyWriters();
        if (!held || (*held >= backlog_.takeOver && !fewReliableWriters)) {
            backlogHeld_ = true;
            backlogSeen_ = arrived;
        } else if (*held < backlog_.handBack && arrived - backlogSeen_ >= backlog_.lingers) {
            // Between the two shares nothing changes. With the defaults, 2% of the buffer is under
            // 1/32 and over 1/64, so a held backlog stays held and a free socket stays free.
            backlogHeld_ = false;
        }
    }
    const bool handOn = !Queued() && !backlogHeld_ && waitedInARow_ < backlog_.datagrams;
    if (handOn && handing_) {
        // After the datagram in hand, as it would on this thread, rather than queued: a stream that has
        // once been queued goes back to the receive thread when the queue is empty.
        ++waitingToHand_;
        // Waits for the hand-on in progress to end. If something gets queued meanwhile, this
        // datagram is queued behind it instead.
        handed_.wait(lock, [this] { return stopped_ || !handing_ || Queued(); });
        --waitingToHand_;
        if (stopped_) return;
    }
    bool wake = false;
    if (handOn && !handing_ && !Queued()) {
        handing_ = true;
        lock.unlock();
        next_->OnDataReceived(data, size, local, remote);
        lock.lock();
        handing_ = false;
        if (waitingToHand_ > 0) handed_.notify_all();
        // Another receive thread of the channel may have queued behind this datagram meanwhile.
        wake = waiting_ && Queued();
    } else {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> heartbeats;
        if (repair && traffic.heartbeat)
            std::tie(bytes, heartbeats) = SplitHeartbeats({data, size});
        else
            bytes.assign(data, data + size);
        // Each entry costs its bytes plus one Datagram, and a split repair is charged for both of
        // its entries.
        const std::size_t cost = bytes.size() + sizeof(Datagram) + (heartbeats.empty() ? 0 : heartbeats.size() + sizeof(Datagram));
        // Past kReceiveQueueBytes the datagram is dropped whole, its heartbeats with it.
        if (bytes_ + cost <= kReceiveQueueBytes) {
            bytes_ += cost;
            (repair ? repairs_ : datagrams_).push_back({std::move(bytes), local, remote});
            // A repair's heartbeats in their turn: handed on ahead, they would have the reader ask
            // again for every sample still queued.
            if (!heartbeats.empty()) datagrams_.push_back({std::move(heartbeats), local, remote});
            // The channel's thread is woken only if it is waiting and nothing is being handed on.
            // A receive thread that finishes handing on wakes it itself.
            wake = waiting_ && !handing_;
        }
    }
    // Taken after handing on or queueing, so the next datagram's wait is measured from when this
    // thread goes back to the socket.
    returned_ = Clock::now();
    lock.unlock();
    if (wake) ready_.notify_one();
}

void ReceiveChannel::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        waiting_ = true;
        ready_.wait(lock, [this] { return stopped_ || (!handing_ && Queued()); });
        waiting_ = false;
        if (stopped_) return;
        auto& from = repairs_.empty() ? datagrams_ : repairs_;
        Datagram datagram = std::move(from.front());
        from.pop_front();
        // Each entry gives back its own bytes and one Datagram, so a split repair's two entries
        // together return what was charged for it.
        bytes_ -= datagram.bytes.size() + sizeof(Datagram);
        handing_ = true;
        lock.unlock();
        next_->OnDataReceived(datagram.bytes.data(), static_cast<std::uint32_t>(datagram.bytes.size()), datagram.local,
                              datagram.remote);
        lock.lock();
        handing_ = false;
        if (waitingToHand_ > 0) handed_.notify_all();
    }
}

}  // namespace mw
