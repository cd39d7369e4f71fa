#pragma once

// A transport over another one (UDPv4) that takes bursts off the socket at once. The kernel caps a
// socket's receive buffer at net.core.rmem_max (4 MiB or less on most hosts), which a burst from many
// writers overflows long before Fast DDS has read it: each datagram lost there costs a repair, and Fast
// DDS 2.9's reader then walks every sample held back behind the loss at each take. Each input channel
// hands its datagrams on through a ReceiveChannel, which queues them only while the channel's socket holds
// a backlog.

#include <memory>

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>

namespace mw {

struct ReceiveQueueTransportDescriptor : public eprosima::fastdds::rtps::ChainingTransportDescriptor {
    explicit ReceiveQueueTransportDescriptor(std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> lowLevel)
        : ChainingTransportDescriptor(std::move(lowLevel))
    {
    }

    eprosima::fastdds::rtps::TransportInterface* create_transport() const override;
};

}  // namespace mw
