// The receive channel between a socket's receive thread and the layer above: while the socket it judges
// by holds little, datagrams are handed on on the receive thread; a backlog there sends them to the
// channel's own thread; either way datagrams keep their order (a repair goes ahead of the queue), one at
// a time, within the queue's bound.
// The socket is a real one on loopback that the test fills and empties; the test calls the channel as
// the socket's receive thread would.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "TrafficMessages.h"
#include "middleware/transport/udp/MessageTraffic.h"
#include "middleware/transport/udp/ReceiveChannel.h"
#include "middleware/transport/udp/SocketFill.h"

namespace mw {
namespace {

using namespace std::chrono_literals;
using eprosima::fastrtps::rtps::Locator_t;
using testing::TrafficMessage;

// The layer above: records each datagram's number and the thread that handed it on, after `delay`;
// while `hold` is set it waits on any thread but the test's own.
class Recorder : public eprosima::fastdds::rtps::TransportReceiverInterface {
public:
    explicit Recorder(std::chrono::microseconds delay = 0us) : delay_(delay) {}

    void OnDataReceived(const eprosima::fastrtps::rtps::octet* data, std::uint32_t size, const Locator_t&,
                        const Locator_t&) override
    {
        if (++inside > 1) overlapped = true;
        while (hold && std::this_thread::get_id() != test_) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(delay_);
        // An RTPS message carries its number after "RTPS" (TrafficMessage).
        std::uint32_t number = 0;
        const std::size_t at = size >= 20 && std::memcmp(data, "RTPS", 4) == 0 ? 4 : 0;
        if (size >= at + sizeof number) std::memcpy(&number, data + at, sizeof number);
        {
            std::lock_guard lock(mutex);
            numbers.push_back(number);
            // Small ones whole, large ones by their number only.
            datagrams.emplace_back(data, data + (size <= 1024 ? size : 0));
            onTestThread.push_back(std::this_thread::get_id() == test_);
        }
        --inside;
    }

    std::size_t Count()
    {
        std::lock_guard lock(mutex);
        return numbers.size();
    }
    std::vector<std::uint32_t> Numbers()
    {
        std::lock_guard lock(mutex);
        return numbers;
    }
    // How many were handed on on the channel's own thread.
    std::size_t Queued()
    {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(onTestThread.begin(), onTestThread.end(), false));
    }

    std::atomic<bool> hold{false};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::mutex mutex;
    std::vector<std::uint32_t> numbers;
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::vector<bool> onTestThread;

private:
    const std::chrono::microseconds delay_;
    const std::thread::id test_ = std::this_thread::get_id();
};

// A UDP socket on loopback with a receive buffer of 128 KiB that the test fills with datagrams of its own.
class Gauge {
public:
    Gauge()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int buffer = 64 << 10;  // doubled by the kernel
        setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address_;
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address_), &length);
    }
    ~Gauge()
    {
        close(socket_);
        close(sender_);
    }
    Gauge(const Gauge&) = delete;
    Gauge& operator=(const Gauge&) = delete;

    int Socket() const { return socket_; }

    double Share() const { return FullestShare(std::span(&socket_, 1)).value_or(-1); }

    void FillTo(double share)
    {
        const std::uint8_t datagram[64] = {};
        while (Share() < share)
            sendto(sender_, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    }

    void Empty()
    {
        std::uint8_t datagram[64];
        while (recv(socket_, datagram, sizeof datagram, MSG_DONTWAIT) > 0) {
        }
    }

private:
    const int socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int sender_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address_{};
};

void Send(ReceiveChannel& channel, std::uint32_t number, std::size_t size = 64)
{
    std::vector<std::uint8_t> datagram(size);
    std::memcpy(datagram.data(), &number, sizeof number);
    channel.Receive(datagram.data(), static_cast<std::uint32_t>(datagram.size()), Locator_t{}, Locator_t{});
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

std::vector<std::uint32_t> UpTo(std::uint32_t n)
{
    std::vector<std::uint32_t> numbers(n);
    for (std::uint32_t i = 0; i < n; ++i) numbers[i] = i;
    return numbers;
}

TEST(ReceiveChannel, AStreamTheReceiveThreadKeepsUpWithIsHandedOnOnThatThread)
{
    Gauge socket;
    Recorder above;
    ReceiveChannel channel(&above);
    channel.JudgeBy({socket.Socket()});
    for (std::uint32_t i = 0; i < 20; ++i) {
        Send(channel, i);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(above.numbers, UpTo(20));
    EXPECT_EQ(above.Queued(), 0u);
}

TEST(ReceiveChannel, SocketsThatCannotTellHowFullTheyAreCountAsHoldingABacklog)
{
    const std::vector<std::vector<int>> cases = {{}, {-1}};
    for (const auto& sockets : cases) {
        Recorder above;
        ReceiveChannel channel(&above);
        channel.JudgeBy(sockets);
        for (std::uint32_t i = 0; i < 5; ++i) Send(channel, i);
        ASSERT_TRUE(Eventually([&] { return above.Count() == 5; }));
        EXPECT_EQ(above.Numbers(), UpTo(5));
        EXPECT_EQ(above.Queued(), 5u) << sockets.size() << " sockets";
    }
}

TEST(ReceiveChannel, ABacklogInTheSocketGoesToTheChannelsThreadInOrderOneAtATimeUntilTheBurstIsOver)
{
    Gauge socket;
    Recorder above(50us);
    ReceiveChannel channel(&above);
    channel.JudgeBy({socket.Socket()});
    // A socket a quarter full: the first datagram goes to the channel's thread, where it is held.
    socket.FillTo(0.25);
    above.hold = true;
    for (std::uint32_t i = 0; i < 200; ++i) Send(channel, i);
    // The receive thread has drained the socket, but the burst waits in the queue: later datagrams
    // queue behind it.
    socket.Empty();
    std::this_thread::sleep_for(2ms);
    for (std::uint32_t i = 200; i < 400; ++i) Send(channel, i);
    above.hold = false;
    ASSERT_TRUE(Eventually([&] { return above.Count() == 400; }));
    EXPECT_EQ(above.Numbers(), UpTo(400));
    EXPECT_EQ(above.Queued(), 400u);
    EXPECT_FALSE(above.overlapped);

    // Once the queue is empty and the socket has held little for a while, the receive thread hands
    // datagrams on again.
    std::this_thread::sleep_for(50ms);
    for (std::uint32_t i = 400; i < 420; ++i) {
        Send(channel, i);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(above.Numbers(), UpTo(420));
    EXPECT_EQ(above.Queued(), 400u);
}

void Send(ReceiveChannel& channel, const TrafficMessage& message)
{
    channel.Receive(message.bytes.data(), static_cast<std::uint32_t>(message.bytes.size()), Locator_t{}, Locator_t{});
}

TEST(ReceiveChannel, AFewReliableWritersTrafficGoesToTheQueueOnlyAfterALongBacklogManyWritersLikeAnyOther)
{
    // Any datagram within a second counts as having waited in the socket; 8 in a row make a long backlog.
    const ReceiveBacklog backlog{.waited = 1s, .datagrams = 8};
    struct Case {
        const char* what;
        std::function<TrafficMessage(std::uint32_t)> message;
        std::size_t queued;
    };
    const Case cases[] = {
        {"best-effort data", [](std::uint32_t i) { return TrafficMessage(1).Data(1, i + 1); }, 20},
        {"one writer's data and heartbeats", [](std::uint32_t i) { return TrafficMessage(1).Data(1, i + 1).Heartbeat(1); },
         20 - 8},
        {"three writers' in turn", [](std::uint32_t i) { return TrafficMessage(1).Data(i % 3, i + 1).Heartbeat(i % 3); },
         20 - 8},
        // From the fourth writer heard on, as a burst from many reliable writers.
        {"four writers' in turn", [](std::uint32_t i) { return TrafficMessage(1).Data(i % 4, i + 1).Heartbeat(i % 4); },
         20 - 3},
    };
    for (const auto& c : cases) {
        Gauge socket;
        socket.FillTo(0.125);
        Recorder above;
        ReceiveChannel channel(&above, backlog);
        channel.JudgeBy({socket.Socket()});
        for (std::uint32_t i = 0; i < 20; ++i) {
            Send(channel, c.message(i));
            std::this_thread::sleep_for(200us);  // the sockets are asked about each
        }
        ASSERT_TRUE(Eventually([&] { return above.Count() == 20; })) << c.what;
        EXPECT_EQ(above.Queued(), c.queued) << c.what;
    }
}

TEST(ReceiveChannel, ARepairGoesAheadOfTheQueueItsHeartbeatsInTheirTurn)
{
    Gauge socket;
    socket.FillTo(0.25);
    Recorder above;
    ReceiveChannel channel(&above);
    channel.JudgeBy({socket.Socket()});
    // Datagrams 0 to 9 of writers 1 and 2 in turn, queued; the channel's thread holds the first.
    above.hold = true;
    for (std::uint32_t i = 0; i < 10; ++i) Send(channel, TrafficMessage(1, i).Data(1 + i % 2, 1 + i / 2));
    ASSERT_TRUE(Eventually([&] { return above.inside == 1; }));
    // Writer 1's second sample again, a gap of writer 2's first, and writer 2's third sample again with
    // a heartbeat: repairs, handed on in turn before the rest of the queue, all but the heartbeat, which
    // keeps its place. Writer 1's sixth sample is new and waits its turn.
    Send(channel, TrafficMessage(1, 10).Data(1, 2));
    Send(channel, TrafficMessage(1, 11).Data(1, 6));
    Send(channel, TrafficMessage(1, 12).Add(0x09, 8).Gap(2, 1));
    Send(channel, TrafficMessage(1, 13).Add(0x0E, 12).Data(2, 3).Heartbeat(2));
    above.hold = false;
    ASSERT_TRUE(Eventually([&] { return above.Count() == 15; }));
    EXPECT_EQ(above.Numbers(), (std::vector<std::uint32_t>{0, 10, 12, 13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13}));
    const auto read = [&](std::size_t i) {
        std::lock_guard lock(above.mutex);
        return TrafficOf(above.datagrams[i].data(), static_cast<std::uint32_t>(above.datagrams[i].size()));
    };
    EXPECT_EQ(read(3).samplesCount, 1u);
    EXPECT_FALSE(read(3).heartbeat);
    EXPECT_EQ(read(14).samplesCount, 0u);
    EXPECT_TRUE(read(14).heartbeat);
    EXPECT_FALSE(read(14).unlisted);
    EXPECT_EQ(above.Queued(), 15u);
    EXPECT_FALSE(above.overlapped);
}

TEST(ReceiveChannel, SeveralReceiveThreadsHandOnOneDatagramAtATimeAndLoseNone)
{
    Gauge socket;
    Recorder above(20us);
    ReceiveChannel channel(&above);
    channel.JudgeBy({socket.Socket()});
    constexpr std::uint32_t kEach = 300;
    // The socket fills and empties meanwhile, so that datagrams go now one way, now the other.
    std::atomic<bool> sending{true};
    std::thread bursts([&] {
        while (sending) {
            socket.FillTo(0.25);
            std::this_thread::sleep_for(1ms);
            socket.Empty();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> threads;
    for (std::uint32_t t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < kEach; ++i) {
                Send(channel, t << 16 | i);
                if (i % 50 == 0) std::this_thread::sleep_for(1ms);  // now and then a stream, now and then a burst
            }
        });
    for (auto& thread : threads) thread.join();
    sending = false;
    bursts.join();
    ASSERT_TRUE(Eventually([&] { return above.Count() == 3 * kEach; }));
    EXPECT_FALSE(above.overlapped);
    // Each receive thread's datagrams keep their order.
    std::vector<std::uint32_t> next(3, 0);
    for (std::uint32_t number : above.numbers) EXPECT_EQ(number & 0xFFFF, next[number >> 16]++);
}

TEST(ReceiveChannel, TheQueueIsBoundedAndStopDropsWhatWaits)
{
    Gauge socket;
    socket.FillTo(0.25);
    Recorder above;
    ReceiveChannel channel(&above);
    channel.JudgeBy({socket.Socket()});
    above.hold = true;
    constexpr std::size_t kSize = 64 << 10;
    const auto sent = static_cast<std::uint32_t>(2 * kReceiveQueueBytes / kSize);
    for (std::uint32_t i = 0; i < sent; ++i) Send(channel, i, kSize);
    // The channel's thread holds one datagram; the queue behind it keeps what fits.
    above.hold = false;
    // Drained once nothing more arrives for a while: between two datagrams the layer above is empty
    // too, and under a sanitizer each takes long.
    std::size_t seen = 0;
    ASSERT_TRUE(Eventually([&] {
        const std::size_t now = above.Count();
        if (now == 0 || now != seen || above.inside != 0) {
            seen = now;
            std::this_thread::sleep_for(200ms);
            return false;
        }
        return true;
    }));
    const std::vector<std::uint32_t> kept = above.Numbers();
    const std::size_t queued = above.Queued();
    EXPECT_LE(queued, kReceiveQueueBytes / kSize + 1);
    EXPECT_GT(queued, kReceiveQueueBytes / kSize / 2);
    // What was kept keeps its order.
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end());

    // Stop with a full queue lets the datagram in hand finish and drops the rest.
    above.hold = true;
    for (std::uint32_t i = 0; i < 200; ++i) Send(channel, i, kSize);
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        above.hold = false;
    });
    channel.Stop();
    release.join();
    EXPECT_LE(above.Queued(), queued + 1);
    const std::size_t afterStop = above.Count();
    Send(channel, 0);
    EXPECT_EQ(above.Count(), afterStop);
}

}  // namespace
}  // namespace mw
