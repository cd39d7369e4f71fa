// The receive queue over a real UDPv4 transport and its receive thread: a burst of many times what the
// socket holds is taken off the socket while the layer above is held up on one datagram, and all of it
// is handed on afterwards, in order.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/utils/IPLocator.h>

#include "middleware/transport/udp/ReceiveQueueTransport.h"
#include "middleware/transport/udp/SocketFill.h"

namespace mw {
namespace {

using namespace std::chrono_literals;
using eprosima::fastrtps::rtps::IPLocator;
using eprosima::fastrtps::rtps::Locator_t;

// The layer above: holds each datagram until the test has let its number through, and records the
// numbers in the order they were handed on.
class HoldingReceiver : public eprosima::fastdds::rtps::TransportReceiverInterface {
public:
    void OnDataReceived(const eprosima::fastrtps::rtps::octet* data, std::uint32_t size, const Locator_t&,
                        const Locator_t&) override
    {
        if (++inside > 1) overlapped = true;
        std::uint32_t number = 0;
        if (size >= sizeof number) std::memcpy(&number, data, sizeof number);
        entered = number;
        while (number > letThrough) std::this_thread::sleep_for(100us);
        {
            std::lock_guard lock(mutex_);
            numbers_.push_back(number);
        }
        --inside;
    }

    std::vector<std::uint32_t> Numbers()
    {
        std::lock_guard lock(mutex_);
        return numbers_;
    }

    std::atomic<std::uint32_t> letThrough{0};
    std::atomic<std::uint32_t> entered{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

private:
    std::mutex mutex_;
    std::vector<std::uint32_t> numbers_;
};

std::uint16_t FreePort()
{
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

TEST(ReceiveQueueTransport, ABurstOfManySocketfulsIsTakenOffWhileTheLayerAboveIsHeldUp)
{
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    ReceiveQueueTransportDescriptor descriptor(udp);
    std::unique_ptr<eprosima::fastdds::rtps::TransportInterface> transport(descriptor.create_transport());
    ASSERT_TRUE(transport->init());
    const std::uint16_t port = FreePort();
    Locator_t locator;
    locator.kind = LOCATOR_KIND_UDPv4;
    IPLocator::setIPv4(locator, 127, 0, 0, 1);
    locator.port = port;
    HoldingReceiver above;
    ASSERT_TRUE(transport->OpenInputChannel(locator, &above, 65500));
    const std::vector<int> sockets = UdpSocketsOnPort(port);
    ASSERT_FALSE(sockets.empty());
    const auto held = [&] { return FullestShare(sockets).value_or(0); };

    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::uint32_t sent = 0;
    const auto send = [&] {
        std::uint8_t datagram[64] = {};
        ++sent;
        std::memcpy(datagram, &sent, sizeof sent);
        sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };

    // The first datagram finds the socket empty and is held above on the receive thread, while the
    // socket fills to 40%.
    send();
    for (auto until = std::chrono::steady_clock::now() + 10s; above.entered != 1 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(above.entered, 1u);
    while (held() < 0.4) send();
    const std::uint32_t socketful = sent;
    // The second one is held above as well. Meanwhile many times what the socket holds arrive, the
    // sender waiting whenever the socket is half full, as long as something takes datagrams off it.
    above.letThrough = 1;
    const std::uint32_t burst = 20 * socketful;
    bool drained = true;
    while (drained && sent < burst) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (held() >= 0.5 && (drained = std::chrono::steady_clock::now() < until)) std::this_thread::sleep_for(100us);
        if (drained) send();
    }
    EXPECT_TRUE(drained) << "the socket stayed full after " << sent << " datagrams of " << burst << " while "
                         << above.entered << " was held above";
    EXPECT_EQ(above.Numbers().size(), 1u);

    above.letThrough = sent;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         above.Numbers().size() < sent && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    std::vector<std::uint32_t> expected(sent);
    for (std::uint32_t i = 0; i < sent; ++i) expected[i] = i + 1;
    EXPECT_EQ(above.Numbers(), expected);
    EXPECT_FALSE(above.overlapped);
    close(sender);
    transport->CloseInputChannel(locator);
}

}  // namespace
}  // namespace mw
