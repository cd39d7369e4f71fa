#pragma once

// A transport over another one (UDPv4) that hands each received datagram to a thread of its channel
// through a queue, so that the socket is drained while Fast DDS works on earlier datagrams. The kernel
// caps a socket's receive buffer at net.core.rmem_max (4 MiB or less on most hosts), which a burst from
// many writers overflows long before Fast DDS has read it: each datagram lost there costs a repair, and
// Fast DDS 2.9's reader then walks every sample held back behind the loss at each take. Datagrams keep
// their order; a channel holds at most kReceiveQueueBytes, past which datagrams are dropped as the
// kernel would.

#include <cstddef>
#include <memory>

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>

namespace mw {

inline constexpr std::size_t kReceiveQueueBytes = std::size_t{32} << 20;

struct ReceiveQueueTransportDescriptor : public eprosima::fastdds::rtps::ChainingTransportDescriptor {
    explicit ReceiveQueueTransportDescriptor(std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> lowLevel)
        : ChainingTransportDescriptor(std::move(lowLevel))
    {
    }

    eprosima::fastdds::rtps::TransportInterface* create_transport() const override;
};

}  // namespace mw
