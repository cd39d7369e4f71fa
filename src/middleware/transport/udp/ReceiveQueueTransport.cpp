#include "middleware/transport/udp/ReceiveQueueTransport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "middleware/transport/udp/ForwardingTransport.h"
#include "middleware/transport/udp/ReceiveChannel.h"

namespace mw {

namespace rtps = eprosima::fastdds::rtps;
using eprosima::fastrtps::rtps::Locator_t;

namespace {

class ReceiveQueueTransport : public ForwardingTransport {
public:
    explicit ReceiveQueueTransport(const ReceiveQueueTransportDescriptor& descriptor) : ForwardingTransport(descriptor) {}

    ~ReceiveQueueTransport() override
    {
        // Before the layers above that the channels hand datagrams to are gone. Stopped outside the
        // lock: a stop waits for a channel's thread, and a receive thread may be waiting for the lock.
        std::map<Locator_t, std::shared_ptr<ReceiveChannel>> channels;
        {
            std::lock_guard lock(mutex_);
            channels.swap(channels_);
        }
        for (auto& [locator, channel] : channels) channel->Stop();
    }

    bool OpenInputChannel(const Locator_t& locator, rtps::TransportReceiverInterface* next, std::uint32_t maxMessageSize) override
    {
        {
            std::lock_guard lock(mutex_);
            if (channels_.count(locator) == 0) channels_.emplace(locator, std::make_shared<ReceiveChannel>(next));
        }
        if (ChainingTransport::OpenInputChannel(locator, next, maxMessageSize)) return true;
        std::lock_guard lock(mutex_);
        channels_.erase(locator);
        return false;
    }

    bool CloseInputChannel(const Locator_t& locator) override
    {
        std::shared_ptr<ReceiveChannel> closed;
        {
            std::lock_guard lock(mutex_);
            auto it = channels_.find(locator);
            if (it != channels_.end()) {
                closed = std::move(it->second);
                channels_.erase(it);
            }
        }
        // Fast DDS tears the layer above down once this returns: the channel's thread ends first, and
        // the socket's receive threads, which may be handing a datagram on, end in UDPv4's close.
        if (closed) closed->Stop();
        return ChainingTransport::CloseInputChannel(locator);
    }

    void receive(rtps::TransportReceiverInterface* next, const eprosima::fastrtps::rtps::octet* buffer, std::uint32_t size,
                 const Locator_t& local, const Locator_t& remote) override
    {
        std::shared_ptr<ReceiveChannel> channel;
        {
            std::lock_guard lock(mutex_);
            auto it = channels_.find(local);
            if (it != channels_.end()) channel = it->second;
        }
        if (channel)
            channel->Receive(buffer, size, local, remote);
        else
            next->OnDataReceived(buffer, size, local, remote);
    }

private:
    std::mutex mutex_;
    std::map<Locator_t, std::shared_ptr<ReceiveChannel>> channels_;
};

}  // namespace

rtps::TransportInterface* ReceiveQueueTransportDescriptor::create_transport() const
{
    return new ReceiveQueueTransport(*this);
}

}  // namespace mw
