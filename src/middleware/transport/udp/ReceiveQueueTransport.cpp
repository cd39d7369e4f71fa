#include "middleware/transport/udp/ReceiveQueueTransport.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "middleware/transport/udp/ForwardingTransport.h"
#include "middleware/transport/udp/ReceiveChannel.h"
#include "middleware/transport/udp/SocketFill.h"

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
        std::shared_ptr<ReceiveChannel> channel;
        {
            std::lock_guard lock(mutex_);
            auto& entry = channels_[locator];
            if (!entry) entry = std::make_shared<ReceiveChannel>(next);
            channel = entry;
        }
        // The channel judges a backlog by the sockets UDPv4 opens for it: those on its port that were not
        // there before (other participants of this process may share a multicast port).
        const auto port = static_cast<std::uint16_t>(locator.port);
        const std::vector<int> before = UdpSocketsOnPort(port);
        if (!ChainingTransport::OpenInputChannel(locator, next, maxMessageSize)) {
            std::lock_guard lock(mutex_);
            channels_.erase(locator);
            return false;
        }
        std::vector<int> opened;
        for (const int socket : UdpSocketsOnPort(port))
            if (!std::binary_search(before.begin(), before.end(), socket)) opened.push_back(socket);
        channel->JudgeBy(std::move(opened));
        return true;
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
