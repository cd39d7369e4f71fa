#pragma once

// A stand-in for UDPv4 under a participant's receive layers that opens no socket and sends nothing:
// it announces the locators UDPv4 would on loopback (same kind, ports and multicast group), keeps the
// receiver Fast DDS opens for each input locator, and drops whatever is sent. Handing a datagram to
// one of those receivers is what a UDPv4 socket's receive thread does with each datagram it reads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <fastdds/rtps/transport/TransportDescriptorInterface.h>
#include <fastdds/rtps/transport/TransportReceiverInterface.h>
#include <fastdds/rtps/common/Locator.h>

namespace vt_fuzz {

// The input channels every in-process transport of the process has open.
class InputChannels {
public:
    struct Channel {
        eprosima::fastrtps::rtps::Locator_t locator;
        eprosima::fastdds::rtps::TransportReceiverInterface* receiver;
    };

    void Open(const eprosima::fastrtps::rtps::Locator_t& locator, eprosima::fastdds::rtps::TransportReceiverInterface* receiver);
    void Close(const eprosima::fastdds::rtps::TransportReceiverInterface* receiver);
    std::vector<Channel> Open() const;

private:
    mutable std::mutex mutex_;
    std::vector<Channel> channels_;
};

struct InProcessTransportDescriptor : public eprosima::fastdds::rtps::TransportDescriptorInterface {
    explicit InProcessTransportDescriptor(std::shared_ptr<InputChannels> opened);

    eprosima::fastdds::rtps::TransportInterface* create_transport() const override;
    std::uint32_t min_send_buffer_size() const override { return 0; }

    std::shared_ptr<InputChannels> channels;
};

}  // namespace vt_fuzz
