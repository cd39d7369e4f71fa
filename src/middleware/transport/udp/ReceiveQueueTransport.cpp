#include "middleware/transport/udp/ReceiveQueueTransport.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "middleware/transport/udp/ForwardingTransport.h"

namespace mw {

namespace rtps = eprosima::fastdds::rtps;
using eprosima::fastrtps::rtps::Locator_t;

namespace {

// The datagrams of one input channel waiting for the layer above, and the thread that hands them on.
class Channel {
public:
    explicit Channel(rtps::TransportReceiverInterface* next) : next_(next), thread_([this] { Run(); }) {}

    ~Channel()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

    void Push(const std::uint8_t* data, std::uint32_t size, const Locator_t& local, const Locator_t& remote)
    {
        {
            std::lock_guard lock(mutex_);
            const std::size_t cost = size + sizeof(Datagram);
            if (stopped_ || bytes_ + cost > kReceiveQueueBytes) return;
            bytes_ += cost;
            datagrams_.push_back({std::vector<std::uint8_t>(data, data + size), local, remote});
            if (!waiting_) return;
        }
        ready_.notify_one();
    }

private:
    struct Datagram {
        std::vector<std::uint8_t> bytes;
        Locator_t local;
        Locator_t remote;
    };

    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            waiting_ = true;
            ready_.wait(lock, [this] { return stopped_ || !datagrams_.empty(); });
            waiting_ = false;
            if (stopped_) return;
            Datagram datagram = std::move(datagrams_.front());
            datagrams_.pop_front();
            bytes_ -= datagram.bytes.size() + sizeof(Datagram);
            lock.unlock();
            next_->OnDataReceived(datagram.bytes.data(), static_cast<std::uint32_t>(datagram.bytes.size()), datagram.local,
                                  datagram.remote);
            lock.lock();
        }
    }

    rtps::TransportReceiverInterface* const next_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Datagram> datagrams_;
    std::size_t bytes_ = 0;
    bool waiting_ = false;
    bool stopped_ = false;
    std::thread thread_;  // last: starts once the rest is built
};

class ReceiveQueueTransport : public ForwardingTransport {
public:
    explicit ReceiveQueueTransport(const ReceiveQueueTransportDescriptor& descriptor) : ForwardingTransport(descriptor) {}

    ~ReceiveQueueTransport() override
    {
        // Before the layers above that the channels hand datagrams to are gone.
        std::lock_guard lock(mutex_);
        channels_.clear();
    }

    bool OpenInputChannel(const Locator_t& locator, rtps::TransportReceiverInterface* next, std::uint32_t maxMessageSize) override
    {
        {
            std::lock_guard lock(mutex_);
            if (channels_.count(locator) == 0) channels_.emplace(locator, std::make_unique<Channel>(next));
        }
        if (ChainingTransport::OpenInputChannel(locator, next, maxMessageSize)) return true;
        std::lock_guard lock(mutex_);
        channels_.erase(locator);
        return false;
    }

    bool CloseInputChannel(const Locator_t& locator) override
    {
        std::unique_ptr<Channel> closed;
        {
            std::lock_guard lock(mutex_);
            auto it = channels_.find(locator);
            if (it != channels_.end()) {
                closed = std::move(it->second);
                channels_.erase(it);
            }
        }
        // Fast DDS tears the layer above down once this returns: the channel's thread ends first.
        closed.reset();
        return ChainingTransport::CloseInputChannel(locator);
    }

    void receive(rtps::TransportReceiverInterface* next, const eprosima::fastrtps::rtps::octet* buffer, std::uint32_t size,
                 const Locator_t& local, const Locator_t& remote) override
    {
        {
            // Held while queueing, so that CloseInputChannel never ends a channel in use.
            std::lock_guard lock(mutex_);
            auto it = channels_.find(local);
            if (it != channels_.end()) {
                it->second->Push(buffer, size, local, remote);
                return;
            }
        }
        next->OnDataReceived(buffer, size, local, remote);
    }

private:
    std::mutex mutex_;
    std::map<Locator_t, std::unique_ptr<Channel>> channels_;
};

}  // namespace

rtps::TransportInterface* ReceiveQueueTransportDescriptor::create_transport() const
{
    return new ReceiveQueueTransport(*this);
}

}  // namespace mw
