// PASSIVE_DYNAMIC_MONITORING on the loopback of the test's own network namespace while Cyclone DDS's
// ddsperf publishes: the engine sees the publisher's participant, its writer and its samples; and
// RTPS messages sent onto loopback as fast as the socket takes them are dissected as a recording of
// them would be.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "RecordingTestSupport.h"
#include "RtpsBuilder.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"
#include "passive/support/Frames.h"
#include "passive/support/PcapFiles.h"
#include "passive/support/SlowListener.h"
#include "support/HangWatchdog.h"
#include "support/UnderSanitizer.h"

namespace {

using namespace recordingtest;
using namespace std::chrono_literals;

// Whether this process may capture on lo (root or CAP_NET_RAW).
bool CanCapture(std::string& reason) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create("lo", error);
    if (!handle) {
        reason = error;
        return false;
    }
    const int status = pcap_activate(handle);
    if (status < 0) reason = pcap_statustostr(status);
    pcap_close(handle);
    return status >= 0;
}

// The engine log's configuration can be set once per process, before the first engine.
void LogWarningsOnce() { static const auto folder = LogWarningsToTempFolder(); }

bool HaveDdsperf() { return std::system("command -v ddsperf >/dev/null 2>&1") == 0; }

TEST(LiveCapture, SeesTheParticipantWriterAndSamplesOfAPublisher) {
    std::string reason;
    if (!CanCapture(reason)) GTEST_SKIP() << "live capture on lo needs CAP_NET_RAW: " << reason;
    if (!HaveDdsperf()) GTEST_SKIP() << "ddsperf (cyclonedds-tools) is not installed";

    LogWarningsOnce();
    InstallPassiveEngine();
    Velorin::EngineConfiguration configuration = RecordingConfiguration(2);
    configuration.engineOperationMode = Velorin::EngineOperationMode::PASSIVE_DYNAMIC_MONITORING;
    configuration.monitoredInterfaceName = "lo";
    CollectingListener listener;
    Velorin::Tessalink engine;
    engine.Init(configuration);
    engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_DISCOVERY_DATA_JSON);
    engine.Run();

    // Each ddsperf ends by itself; timeout bounds it should it hang.
    auto subscriber = std::async(std::launch::async,
                                 [] { return std::system("timeout 20 ddsperf -D 8 sub >/dev/null 2>&1"); });
    std::this_thread::sleep_for(300ms);
    auto publisher = std::async(std::launch::async,
                                [] { return std::system("timeout 20 ddsperf -D 6 pub 50Hz size 32 >/dev/null 2>&1"); });

    const auto deadline = std::chrono::steady_clock::now() + 15s;
    bool participant = false, writer = false;
    std::size_t samples = 0;
    while (std::chrono::steady_clock::now() < deadline && !(participant && writer && samples >= 10)) {
        std::this_thread::sleep_for(100ms);
        for (const json& sample : listener.Discovery()) {
            participant = participant || Topic(sample) == "ParticipantDiscovery";
            writer = writer || (Topic(sample) == "DataWriterEndpointDiscovery" &&
                                sample["SampleData"]["topic_name"] == "DDSPerfRDataKS");
        }
        samples = 0;
        for (const json& sample : listener.User()) {
            if (Topic(sample) == "DDSPerfRDataKS") ++samples;
        }
    }
    publisher.wait();
    subscriber.wait();
    engine.Shutdown();
    EXPECT_TRUE(participant);
    EXPECT_TRUE(writer);
    EXPECT_GE(samples, 10u);
    for (const json& sample : listener.User()) {
        EXPECT_EQ(sample["SampleMetaData"]["PassiveMetaData"]["IPHeader"]["src_ip"], "127.0.0.1");
        EXPECT_TRUE(sample["SampleData"].contains("baggage"));
    }
}

// An engine capturing on lo of the test's namespace, with the fixtures' types, keeping every sample.
struct LiveEngine {
    explicit LiveEngine(std::uint32_t threads) {
        InstallPassiveEngine();
        Velorin::EngineConfiguration configuration = RecordingConfiguration(threads);
        configuration.engineOperationMode = Velorin::EngineOperationMode::PASSIVE_DYNAMIC_MONITORING;
        configuration.monitoredInterfaceName = "lo";
        engine.Init(configuration);
        engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON | Velorin::ON_DISCOVERY_DATA_JSON);
        engine.Run();
    }
    ~LiveEngine() { engine.Shutdown(); }

    // Waits until `done` holds or 20 s have passed; whether it holds.
    bool WaitFor(const std::function<bool()>& done) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    CollectingListener listener;
    Velorin::Tessalink engine;
};

// Sends RTPS messages to a bound port on 127.0.0.1, one datagram each, without pause.
class LoopbackSender {
public:
    LoopbackSender() {
        receiver = socket(AF_INET, SOCK_DGRAM, 0);
        sender = socket(AF_INET, SOCK_DGRAM, 0);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The receiving socket only spares the capture the ICMP replies of a closed port.
        socklen_t length = sizeof to;
        bind(receiver, reinterpret_cast<sockaddr*>(&to), sizeof to);
        getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &length);
    }
    ~LoopbackSender() {
        close(sender);
        close(receiver);
    }
    void Send(const rtpsbuild::Bytes& message) {
        EXPECT_EQ(sendto(sender, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(message.size()));
    }

private:
    int receiver = -1;
    int sender = -1;
    sockaddr_in to{};
};

constexpr std::uint16_t kCyclone = 0x0110;
constexpr std::uint32_t kParticipantWriter = 0x000100C2;
constexpr std::uint32_t kPublications = 0x000003C2;
constexpr std::uint32_t kUserWriter = 0x00000B02;

rtpsbuild::Bytes PrefixOf(std::uint8_t participant) {
    return {0x01, 0x10, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00, 0x11, 0x22, participant};
}

// The participant's announcement (in domain `domain`), then its writer's.
void Announce(LoopbackSender& sender, const rtpsbuild::Bytes& prefix, std::uint8_t domain) {
    using rtpsbuild::ParameterList;
    const rtpsbuild::Bytes domainId = {domain, 0, 0, 0};
    sender.Send(rtpsbuild::Message(kCyclone, prefix)
                    .Data(kParticipantWriter, 1,
                          ParameterList().Add(0x000F, domainId).Guid(0x0050, prefix, 0x1C1).Serialized())
                    .bytes);
    sender.Send(rtpsbuild::Message(kCyclone, prefix)
                    .Data(kPublications, 1,
                          ParameterList().String(0x0005, "T").String(0x0007, "KeyedSeq").Guid(0x005A, prefix, kUserWriter)
                              .Serialized())
                    .bytes);
}

class LiveReplay : public testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override {
        std::string reason;
        if (!CanCapture(reason)) GTEST_SKIP() << "live capture on lo needs CAP_NET_RAW: " << reason;
        LogWarningsOnce();
    }
};

// A writer's samples sent right behind its announcement, and its participant's before it, as a
// writer that starts publishing at once: every sample is delivered, and every sample and writer
// announcement carries its participant's domain, whatever the number of threads.
TEST_P(LiveReplay, AWritersFirstSamplesRightAfterItsAnnouncementAreDeliveredWithTheirDomain) {
    constexpr std::uint8_t kParticipants = 20;
    constexpr std::uint32_t kSamples = 20;
    LiveEngine live(GetParam());
    LoopbackSender sender;
    for (std::uint8_t participant = 1; participant <= kParticipants; ++participant) {
        const auto prefix = PrefixOf(participant);
        Announce(sender, prefix, participant);
        for (std::uint32_t n = 1; n <= kSamples; ++n) {
            sender.Send(rtpsbuild::Message(kCyclone, prefix).Data(kUserWriter, n, rtpsbuild::KeyedSeq(n, participant, {})).bytes);
        }
        // Each participant's burst stays back to back; the pause between bursts keeps a capture slowed down by
        // a sanitizer from losing frames in the kernel's buffer, which would say nothing of the order learnt.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool delivered = live.WaitFor([&] {
        return live.listener.UserCount() >= kParticipants * kSamples && live.listener.Discovery().size() >= 2u * kParticipants;
    });
    EXPECT_TRUE(delivered);
    const auto domainOf = [](const json& sample) {
        const std::string guid = sample["SampleMetaData"]["DDSSampleInfo"]["source_guid"];
        return std::stoi(guid.substr(2 + 22, 2), nullptr, 16);
    };
    std::map<int, std::set<std::int64_t>> sequences;
    for (const json& sample : live.listener.User()) {
        const int participant = domainOf(sample);
        sequences[participant].insert(WriterAndSequence(sample).second);
        EXPECT_EQ(sample["SampleMetaData"]["CommonMetaData"].value("domain_id", -1), participant);
    }
    EXPECT_EQ(sequences.size(), kParticipants);
    for (const auto& [participant, numbers] : sequences) EXPECT_EQ(numbers.size(), kSamples) << participant;
    std::size_t writers = 0;
    for (const json& sample : live.listener.Discovery()) {
        if (Topic(sample) != "DataWriterEndpointDiscovery") continue;
        ++writers;
        EXPECT_EQ(sample["SampleMetaData"]["CommonMetaData"].value("domain_id", -1), domainOf(sample)) << sample.dump();
    }
    EXPECT_EQ(writers, kParticipants);
}

// Shutdown while captured samples wait for a slow listener: none of them is delivered, and Shutdown
// returns soon after the callbacks in progress.
TEST_P(LiveReplay, ShutdownStartsNoQueuedCallbackAndReturnsAfterThoseInProgress) {
    constexpr std::uint32_t kSamples = 200;
    constexpr auto kCallbackTime = 50ms;
    slowlistener::SlowListener slow(kCallbackTime);
    LiveEngine live(GetParam());
    live.engine.BindListener(&slow, Velorin::ON_USER_DATA_JSON);
    LoopbackSender sender;
    const auto prefix = PrefixOf(1);
    Announce(sender, prefix, 1);
    const rtpsbuild::Bytes baggage(4096, 0xee);
    for (std::uint32_t n = 1; n <= kSamples; ++n) {
        sender.Send(rtpsbuild::Message(kCyclone, prefix).Data(kUserWriter, n, rtpsbuild::KeyedSeq(n, 1, baggage)).bytes);
        // Keeps a capture slowed down by a sanitizer from losing frames in the kernel's buffer.
        if (n % 20 == 0) std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(slow.WaitForFirst(20s));
    // Well inside the seconds the listener needs for them all: samples are queued.
    std::this_thread::sleep_for(100ms);

    const auto began = slowlistener::SlowListener::Clock::now();
    {
        testsupport::HangWatchdog dog(60s, "Shutdown of a live capture with slow callbacks");
        live.engine.Shutdown();
    }
    const auto took = slowlistener::SlowListener::Clock::now() - began;
    EXPECT_EQ(slow.StartedAfter(began + slowlistener::kLetInMargin), 0u) << slow.Started() << " callbacks started";
    EXPECT_LT(took, kCallbackTime + 1s) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_LT(slow.Started(), kSamples);
}

INSTANTIATE_TEST_SUITE_P(Threads, LiveReplay, testing::Values(1u, 4u),
                         [](const auto& param) { return "threads_" + std::to_string(param.param); });

// A recording of the same participant and writer, ending with the writer disposed, dissected while
// the live capture reads the writer's samples: the live capture delivers every sample, also those
// sent after the recording has ended, and the writer stays known while the capture uses it.
TEST_P(LiveReplay, ARecordingOfTheSameWriterLeavingBesideItTakesNothingFromIt) {
    constexpr std::uint32_t kSamples = 20;
    LiveEngine live(GetParam());
    LoopbackSender sender;
    const auto prefix = PrefixOf(7);
    const auto send = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t n = first; n <= last; ++n)
            sender.Send(rtpsbuild::Message(kCyclone, prefix).Data(kUserWriter, n, rtpsbuild::KeyedSeq(n, 7, {})).bytes);
    };
    Announce(sender, prefix, 7);
    send(1, kSamples);
    ASSERT_TRUE(live.WaitFor([&] { return live.listener.UserCount() >= kSamples; }));

    using rtpsbuild::ParameterList;
    const std::vector<rtpsbuild::Message> recorded = {
        rtpsbuild::Message(kCyclone, prefix)
            .Data(kPublications, 1,
                  ParameterList().String(0x0005, "T").String(0x0007, "KeyedSeq").Guid(0x005A, prefix, kUserWriter)
                      .Serialized()),
        rtpsbuild::Message(kCyclone, prefix)
            .DataWithQos(kPublications, 2,
                         ParameterList().Guid(0x0070, prefix, kUserWriter).Add(0x0071, {0, 0, 0, 3}).Closed())};
    std::vector<testpcap::Frame> frames;
    for (const auto& message : recorded) {
        testframes::Ipv4 ip;
        ip.identification = static_cast<std::uint16_t>(frames.size() + 1);
        frames.push_back({1700000000, 0, testframes::Frame(ip, testframes::Udp(message.bytes))});
    }
    const auto folder = testlog::MakeTempFolder();
    const auto leaving = folder / "leaving.pcap";
    testpcap::WriteFrames(leaving, frames);
    live.engine.DissectRecordingFile(leaving.string(), true);
    std::filesystem::remove_all(folder);

    send(kSamples + 1, 2 * kSamples);
    EXPECT_TRUE(live.WaitFor([&] { return live.listener.UserCount() >= 2 * kSamples; }));
    std::set<std::int64_t> numbers;
    for (const json& sample : live.listener.User()) numbers.insert(WriterAndSequence(sample).second);
    EXPECT_EQ(numbers.size(), 2 * kSamples);
    EXPECT_EQ(live.engine.GetDiscoveredWritersInfo().size(), 1u);
}

// Loopback's MTU of 65,536 lets a UDP datagram of 65,530 bytes go unfragmented, in a frame longer
// than 65,536 bytes: it is captured whole and dissected.
TEST_F(LiveReplay, ADatagramOf65530BytesOnLoopbackIsDissected) {
    constexpr std::size_t kDatagram = 65530;
    LiveEngine live(1);
    LoopbackSender sender;
    const auto prefix = PrefixOf(1);
    Announce(sender, prefix, 1);
    rtpsbuild::Message large(kCyclone, prefix);
    // IPv4 and UDP headers, the RTPS header, the DATA's fixed fields, encapsulation, seq, keyval and length.
    const std::size_t baggage = kDatagram - 20 - 8 - 20 - 24 - 4 - 12;
    auto serialized = rtpsbuild::KeyedSeq(1, 1, rtpsbuild::Bytes(baggage, 0x5A));
    serialized.resize(4 + 12 + baggage);  // without padding, the last sub-message ends the datagram
    large.Data(kUserWriter, 1, serialized);
    ASSERT_EQ(large.bytes.size() + 28, kDatagram);
    sender.Send(large.bytes);
    EXPECT_TRUE(live.WaitFor([&] { return live.listener.UserCount() >= 1; }));
    const auto samples = live.listener.User();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0]["SampleData"]["baggage"].size(), baggage);
    EXPECT_EQ(samples[0]["SampleMetaData"]["PassiveMetaData"]["IPHeader"]["total_len"], kDatagram);
}

// Frames put onto lo as they are, IPv4 fragments whose last one is missing among them.
class LoopbackInjector {
public:
    LoopbackInjector() {
        char error[PCAP_ERRBUF_SIZE] = {};
        handle = pcap_open_live("lo", 65536, 0, 1, error);
        EXPECT_NE(handle, nullptr) << error;
    }
    ~LoopbackInjector() {
        if (handle) pcap_close(handle);
    }
    // The UDP datagram `udp` from 127.0.0.1 to itself as datagram `id`, in fragments of 1,480 bytes
    // (an Ethernet MTU's), without the last `missing` of them.
    void Send(const rtpsbuild::Bytes& udp, std::uint16_t id, std::size_t missing = 0) {
        constexpr std::size_t kPart = 1480;
        std::vector<rtpsbuild::Bytes> frames;
        for (std::size_t at = 0; at < udp.size(); at += kPart) {
            const std::size_t end = std::min(udp.size(), at + kPart);
            testframes::Ipv4 ip;
            ip.source[0] = ip.destination[0] = 127;
            ip.source[3] = ip.destination[3] = 1;
            ip.identification = id;
            ip.moreFragments = end < udp.size();
            ip.fragmentOffset = static_cast<std::uint16_t>(at);
            auto frame = testframes::Frame(ip, rtpsbuild::Bytes(udp.begin() + static_cast<std::ptrdiff_t>(at),
                                                                udp.begin() + static_cast<std::ptrdiff_t>(end)));
            std::uint32_t sum = 0;
            for (std::size_t i = 14; i < 34; i += 2) sum += testframes::Get16(frame, i);
            while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
            testframes::Put16(frame, 24, static_cast<std::uint16_t>(~sum));
            frames.push_back(std::move(frame));
        }
        frames.resize(frames.size() - missing);
        for (const auto& frame : frames) {
            EXPECT_EQ(pcap_inject(handle, frame.data(), frame.size()), static_cast<int>(frame.size()));
        }
    }

private:
    pcap_t* handle = nullptr;
};

// Datagrams of 64,000 bytes whose last fragment is missing, as the kernel's drops leave them, more
// than reassembly holds, then complete ones of the same sender: every complete one is delivered.
TEST_F(LiveReplay, DatagramsLeftIncompleteGiveWayToTheirSendersNextOnes) {
    // A capture thread slowed down by a sanitizer loses fragments of complete datagrams in the kernel,
    // which no bound can help; the recording test covers the same joining under a sanitizer.
    if (::testsupport::UnderSanitizer()) GTEST_SKIP() << "live fragments are lost to a sanitizer's pace";
    constexpr std::size_t kDatagram = 64000;  // UDP, header included
    constexpr std::uint32_t kComplete = 100;
    for (const std::uint32_t partial : {40u, 100u}) {
        SCOPED_TRACE(std::to_string(partial) + " partial datagrams");
        LiveEngine live(1);
        LoopbackSender sender;
        LoopbackInjector injector;
        const auto prefix = PrefixOf(1);
        Announce(sender, prefix, 1);
        std::this_thread::sleep_for(50ms);
        const auto udp = [&](std::uint32_t sequence) {
            auto rtps = rtpsbuild::Message(kCyclone, prefix).Data(kUserWriter, sequence, rtpsbuild::KeyedSeq(sequence, 1, {})).bytes;
            // A PAD sub-message behind the RTPS header makes up the size.
            const std::size_t pad = kDatagram - 8 - rtps.size() - 4;
            rtpsbuild::Bytes padding = {0x01, 0x01, static_cast<std::uint8_t>(pad), static_cast<std::uint8_t>(pad >> 8)};
            padding.resize(4 + pad, 0);
            rtps.insert(rtps.begin() + 20, padding.begin(), padding.end());
            return testframes::Udp(rtps, -1, 7400, 7410);
        };
        ASSERT_EQ(udp(1).size(), kDatagram);
        // Bursts of 4 datagrams take at most 2 of the kernel buffer's 128 blocks each, so even a capture
        // thread slowed down by a sanitizer loses no frame there.
        std::uint16_t id = 1000;
        const auto pace = [&] {
            if (id % 4 == 0) std::this_thread::sleep_for(5ms);
        };
        for (std::uint32_t n = 0; n < partial; ++n) {
            injector.Send(udp(1000 + n), id++, 1);
            pace();
        }
        for (std::uint32_t n = 1; n <= kComplete; ++n) {
            injector.Send(udp(n), id++);
            pace();
        }
        live.WaitFor([&] { return live.listener.UserCount() >= kComplete; });
        std::this_thread::sleep_for(100ms);
        std::set<std::int64_t> sequences;
        for (const json& sample : live.listener.User()) sequences.insert(WriterAndSequence(sample).second);
        EXPECT_EQ(live.listener.UserCount(), kComplete);
        EXPECT_EQ(sequences.size(), kComplete);
        EXPECT_EQ(sequences.empty() ? 0 : *sequences.rbegin(), kComplete);
    }
}

}  // namespace

