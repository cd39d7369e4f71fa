// Live capture on the loopback of a network namespace of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "passive/support/LogRecorder.h"

namespace {

using Capture = PassiveEthernetPacketsProcessor;

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
}

void SendUdp(const std::vector<std::uint8_t>& payload, std::uint16_t port) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    const sockaddr_in to = Loopback(port);
    EXPECT_EQ(sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(payload.size()));
    close(s);
}

TEST(LiveCapture, LoopbackDatagramsReachTheQueueAndStopIsPrompt) {
    testlog::LogRecorder log;
    CollectingQueue collected;
    Capture capture;
    try {
        capture.Init("lo", collected.queue, Capture::kLiveAdapter);
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        if (text.find("ermission") != std::string::npos || text.find("not permitted") != std::string::npos) {
            GTEST_SKIP() << "live capture needs CAP_NET_RAW: " << text;
        }
        throw;
    }
    EXPECT_EQ(log.Count("listening on lo - ", Velorin::info), 1u);
    capture.Start();

    std::vector<std::uint8_t> rtps = {'R', 'T', 'P', 'S', 2, 3, 1, 15};
    rtps.resize(64, 0x5A);
    std::vector<std::uint8_t> other(64, 0x11);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The capture is opened before Start returns, but send until seen to be robust to the
    // kernel's buffering delays.
    while (collected.Count() == 0 && std::chrono::steady_clock::now() < deadline) {
        SendUdp(other, 7411);
        SendUdp(rtps, 7410);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(collected.Count(), 1u);
    {
        std::lock_guard<std::mutex> guard(collected.lock);
        const auto& message = *collected.messages.front();
        EXPECT_EQ(std::vector<std::uint8_t>(message.payload->begin(), message.payload->end()), rtps);
        EXPECT_EQ(message.udpHeader->dst_port, 7410);
        EXPECT_EQ(message.ipHeader->src_ip, "127.0.0.1");
    }
    EXPECT_FALSE(capture.IsFinished());

    const auto start = std::chrono::steady_clock::now();
    capture.Terminate();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(capture.IsFinished());
    EXPECT_EQ(log.Count("Exiting PassiveEthernetPacketsProcessor::Operation"), 1u);
}

// The kernel hands libpcap's ring over block by block, a block once a millisecond has passed over
// its first frame: frames more than a millisecond apart take a block each. While no thread reads,
// half as many of them as the capture buffer has blocks wait there, none dropped: far more than
// libpcap's default buffer holds, so the buffer the capture asked for is the one it got. Half, as a
// busy machine may split what arrives with one frame over two blocks; a socket takes the datagrams,
// so that no port-unreachable answer adds frames of its own.
TEST(LiveCapture, FramesWaitInTheKernelBufferWhileNothingReads) {
    CollectingQueue collected;
    Capture capture;
    try {
        capture.Init("lo", collected.queue, Capture::kLiveAdapter);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "live capture needs CAP_NET_RAW: " << e.what();
    }
    constexpr std::size_t kFrames = Capture::kCaptureBufferBytes / Capture::kCaptureBlockBytes / 2;
    const int listener = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(listener, 0);
    const sockaddr_in at = Loopback(7410);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    std::vector<std::uint8_t> rtps = {'R', 'T', 'P', 'S', 2, 3, 1, 15};
    rtps.resize(64, 0x5A);
    for (std::size_t i = 0; i < kFrames; ++i) {
        SendUdp(rtps, 7410);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    capture.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (collected.Count() < kFrames && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    capture.Terminate();
    close(listener);
    EXPECT_EQ(collected.Count(), kFrames);
    EXPECT_EQ(capture.DroppedFrames(), 0u);
}

}  // namespace
