#include "middleware/transport/udp/ReceiveChannel.h"

#include <optional>

#include "middleware/transport/udp/SocketFill.h"

namespace mw {

using eprosima::fastrtps::rtps::Locator_t;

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
    if (thread_.joinable()) thread_.join();
}

void ReceiveChannel::JudgeBy(std::vector<int> sockets)
{
    std::lock_guard lock(mutex_);
    sockets_ = std::move(sockets);
    asked_ = {};
}

void ReceiveChannel::Receive(const std::uint8_t* data, std::uint32_t size, const Locator_t& local, const Locator_t& remote)
{
    const auto arrived = Clock::now();
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    if (arrived - asked_ >= backlog_.every) {
        asked_ = arrived;
        const std::optional<double> held = FullestShare(sockets_);
        if (!held || *held >= backlog_.takeOver)
            backlogHeld_ = true;
        else if (*held < backlog_.handBack)
            backlogHeld_ = false;
    }
    bool wake = false;
    if (!handing_ && datagrams_.empty() && !backlogHeld_) {
        handing_ = true;
        lock.unlock();
        next_->OnDataReceived(data, size, local, remote);
        lock.lock();
        handing_ = false;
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
        lock.unlock();
        next_->OnDataReceived(datagram.bytes.data(), static_cast<std::uint32_t>(datagram.bytes.size()), datagram.local,
                              datagram.remote);
        lock.lock();
        handing_ = false;
    }
}

}  // namespace mw
