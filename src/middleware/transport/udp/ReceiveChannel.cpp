#include "middleware/transport/udp/ReceiveChannel.h"

#include <cstring>
#include <optional>

#include "middleware/transport/udp/BehindOnThisThread.h"
#include "middleware/transport/udp/SocketFill.h"
#include "middleware/transport/udp/SubmessageEdit.h"

namespace mw {

using eprosima::fastrtps::rtps::Locator_t;

bool CarriesHeartbeat(const std::uint8_t* message, std::uint32_t size)
{
    using namespace submessage;
    if (size < kMessageHeaderSize || std::memcmp(message, "RTPS", 4) != 0) return false;
    for (std::size_t at = kMessageHeaderSize; at + kSubmessageHeaderSize <= size;) {
        const std::uint8_t id = message[at];
        if (id == kHeartbeat || id == kHeartbeatFrag) return true;
        const std::size_t length = wire::Read16(&message[at + 2], (message[at + 1] & kFlagEndianness) == 0);
        if (length == 0) break;  // the last submessage
        at += kSubmessageHeaderSize + length;
    }
    return false;
}

ReceiveChannel::ReceiveChannel(eprosima::fastdds::rtps::TransportReceiverInterface* next, ReceiveBacklog backlog)
    : next_(next), backlog_(backlog), thread_([this] { Run(); })
{
}

ReceiveChannel::~ReceiveChannel() { Stop(); }

void ReceiveChannel::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        datagrams_.clear();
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
    backlogHeld_ = false;
}

void ReceiveChannel::Receive(const std::uint8_t* data, std::uint32_t size, const Locator_t& local, const Locator_t& remote)
{
    const auto arrived = Clock::now();
    const bool heartbeat = CarriesHeartbeat(data, size);
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    waitedInARow_ = arrived - returned_ < backlog_.waited ? waitedInARow_ + 1 : 0;
    if (heartbeat)
        sinceHeartbeat_ = 0;
    else if (sinceHeartbeat_ < backlog_.heartbeatsWithin)
        ++sinceHeartbeat_;
    if (arrived - asked_ >= backlog_.every) {
        asked_ = arrived;
        const std::optional<double> held = FullestShare(sockets_);
        const bool reliable = sinceHeartbeat_ < backlog_.heartbeatsWithin;
        if (!held || (*held >= backlog_.takeOver && !reliable)) {
            backlogHeld_ = true;
            backlogSeen_ = arrived;
        } else if (*held < backlog_.handBack && arrived - backlogSeen_ >= backlog_.lingers) {
            backlogHeld_ = false;
        }
    }
    const bool handOn = datagrams_.empty() && !backlogHeld_ && waitedInARow_ < backlog_.datagrams;
    if (handOn && handing_) {
        // After the datagram in hand, as it would on this thread, rather than queued: a stream that has
        // once been queued goes back to the receive thread when the queue is empty.
        ++waitingToHand_;
        handed_.wait(lock, [this] { return stopped_ || !handing_ || !datagrams_.empty(); });
        --waitingToHand_;
        if (stopped_) return;
    }
    bool wake = false;
    if (handOn && !handing_ && datagrams_.empty()) {
        handing_ = true;
        receivedBehind = waitedInARow_ > 0;
        lock.unlock();
        next_->OnDataReceived(data, size, local, remote);
        lock.lock();
        handing_ = false;
        if (waitingToHand_ > 0) handed_.notify_all();
        // Another receive thread of the channel may have queued behind this datagram meanwhile.
        wake = waiting_ && !datagrams_.empty();
    } else {
        const std::size_t cost = size + sizeof(Datagram);
        if (bytes_ + cost <= kReceiveQueueBytes) {
            bytes_ += cost;
            datagrams_.push_back({std::vector<std::uint8_t>(data, data + size), local, remote});
            wake = waiting_ && !handing_;
        }
    }
    returned_ = Clock::now();
    lock.unlock();
    if (wake) ready_.notify_one();
}

void ReceiveChannel::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        waiting_ = true;
        ready_.wait(lock, [this] { return stopped_ || (!handing_ && !datagrams_.empty()); });
        waiting_ = false;
        if (stopped_) return;
        Datagram datagram = std::move(datagrams_.front());
        datagrams_.pop_front();
        bytes_ -= datagram.bytes.size() + sizeof(Datagram);
        handing_ = true;
        receivedBehind = true;
        lock.unlock();
        next_->OnDataReceived(datagram.bytes.data(), static_cast<std::uint32_t>(datagram.bytes.size()), datagram.local,
                              datagram.remote);
        lock.lock();
        handing_ = false;
        if (waitingToHand_ > 0) handed_.notify_all();
    }
}

}  // namespace mw
