#pragma once

// Transport layers over another one (UDPv4) that send as it does: what they add is on the receiving
// side, where a datagram passes them before Fast DDS reads it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/TransportReceiverInterface.h>

namespace mw {

class ForwardingTransport : public eprosima::fastdds::rtps::ChainingTransport {
public:
    using ChainingTransport::ChainingTransport;

    eprosima::fastdds::rtps::TransportDescriptorInterface* get_configuration() override
    {
        return low_level_transport_->get_configuration();
    }

    bool send(eprosima::fastrtps::rtps::SenderResource* lowSender, const eprosima::fastrtps::rtps::octet* buffer,
              std::uint32_t size, eprosima::fastrtps::rtps::LocatorsIterator* begin,
              eprosima::fastrtps::rtps::LocatorsIterator* end, const std::chrono::steady_clock::time_point& timeout) override
    {
        return lowSender->send(buffer, size, begin, end, timeout);
    }
};

// A layer that may hand Fast DDS a rewritten copy of a received message in its place.
class RewritingTransport : public ForwardingTransport {
public:
    using ForwardingTransport::ForwardingTransport;

    void receive(eprosima::fastdds::rtps::TransportReceiverInterface* next, const eprosima::fastrtps::rtps::octet* buffer,
                 std::uint32_t size, const eprosima::fastrtps::rtps::Locator_t& local,
                 const eprosima::fastrtps::rtps::Locator_t& remote) override
    {
        std::optional<std::vector<std::uint8_t>> rewritten;
        try {
            rewritten = Rewrite({buffer, size});
        } catch (...) {
            // Nothing may escape into Fast DDS's receive thread: the message goes on as received.
        }
        if (!rewritten)
            next->OnDataReceived(buffer, size, local, remote);
        else if (!rewritten->empty())
            next->OnDataReceived(rewritten->data(), static_cast<std::uint32_t>(rewritten->size()), local, remote);
    }

protected:
    // The message to hand on instead of `message` (empty: none), or nullopt to hand on `message` as received.
    virtual std::optional<std::vector<std::uint8_t>> Rewrite(std::span<const std::uint8_t> message) = 0;
};

}  // namespace mw
