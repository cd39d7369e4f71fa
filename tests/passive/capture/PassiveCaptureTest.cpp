// Reading recordings through libpcap: every RTPS datagram reaches the queue, other link layers
// are refused, and a recording waits for the engine instead of filling memory.

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "core/support/LogFiles.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/PcapFiles.h"
#include "passive/support/RepeatedRecording.h"

namespace {

using Capture = PassiveEthernetPacketsProcessor;

// On a queue that posts a run per message and on one whose runs the capture wakes: the fixtures'
// message counts are no multiples of the capture's batch, so the last messages go over as the
// loop ends.
TEST(PassiveCapture, RecordingsDeliverEveryRtpsDatagramInOrder) {
    for (const auto& [name, rtpsDatagrams] : testpcap::kRtpsDatagramsPerRecording) {
        for (const std::size_t maxRuns : {0u, 1u}) {
            SCOPED_TRACE(std::string(name) + ", runs " + std::to_string(maxRuns));
            testlog::LogRecorder log;
            CollectingQueue collected(1, maxRuns);
            Capture capture;
            const std::string path = testpcap::Fixture(name).string();
            capture.Init(path, collected.queue, Capture::kRecording);
            capture.Start();
            collected.Drain(capture);
            capture.Terminate();
            ASSERT_EQ(collected.Count(), rtpsDatagrams);
            EXPECT_TRUE(KeysOf(collected.messages) == ExpectedMessages(path));
            // One worker: wire order, so capture times never go back.
            for (std::size_t i = 1; i < collected.messages.size(); ++i) {
                const auto& a = *collected.messages[i - 1]->packetHeader;
                const auto& b = *collected.messages[i]->packetHeader;
                EXPECT_LE(std::make_pair(a.ts_sec, a.ts_usec), std::make_pair(b.ts_sec, b.ts_usec));
                EXPECT_EQ(b.caplen, b.len);
                EXPECT_GT(b.arrival, 0);
            }
            EXPECT_EQ(log.Count("Dissecting file://" + path, Velorin::info), 1u);
            EXPECT_EQ(log.Count("EOF was reached reading from an offline capture file://" + path, Velorin::info),
                      1u);
        }
    }
}

TEST(PassiveCapture, SourcesThatCannotBeReadAreRefused) {
    const auto folder = testlog::MakeTempFolder();
    const auto frames = testpcap::ReadFrames(testpcap::Fixture("ddsperf-keyedseq.pcap"));
    const auto linuxCooked = folder / "any.pcap";
    testpcap::WriteFrames(linuxCooked, frames, DLT_LINUX_SLL);
    const auto rawIp = folder / "raw.pcap";
    testpcap::WriteFrames(rawIp, frames, DLT_RAW);
    const auto notPcap = folder / "text.pcap";
    std::ofstream(notPcap) << "not a recording";

    struct Refused {
        std::string source;
        int kind;
        std::string message;
    };
    const std::vector<Refused> cases = {
        {linuxCooked.string(), Capture::kRecording,
         "PassiveEthernetPacketsProcessor::Init The  engine only supports Ethernet networks: file://" +
             linuxCooked.string() + " has the link type LINUX_SLL (113)"},
        {rawIp.string(), Capture::kRecording,
         "PassiveEthernetPacketsProcessor::Init The  engine only supports Ethernet networks: file://" +
             rawIp.string() + " has the link type RAW (12)"},
        {notPcap.string(), Capture::kRecording,
         "PassiveEthernetPacketsProcessor::Init Unable to open pcap file: file://" + notPcap.string() + ". Error: "},
        {(folder / "missing.pcap").string(), Capture::kRecording,
         "PassiveEthernetPacketsProcessor::Init Unable to open pcap file: file://" + (folder / "missing.pcap").string() +
             ". Error: "},
        {"no-such-adapter0", Capture::kLiveAdapter,
         "PassiveEthernetPacketsProcessor::Init Interface name 'no-such-adapter0' was not found. List of detected "
         "NICs : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        CollectingQueue collected;
        Capture capture;
        try {
            capture.Init(c.source, collected.queue, c.kind);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), testing::StartsWith(c.message));
            if (c.kind == Capture::kLiveAdapter) {
                EXPECT_THAT(e.what(), testing::HasSubstr("lo ; "));
            }
        }
        EXPECT_TRUE(capture.IsFinished());
    }
    std::filesystem::remove_all(folder);
}

// A recording far larger than the engine keeps queued: while the consumers are held back the
// capture stops at the high-water mark; released, everything arrives; stopped while waiting,
// the loop ends at once.
TEST(PassiveCapture, RecordingWaitsWhileTheQueuesAreFull) {
    const auto folder = testlog::MakeTempFolder();
    const auto once = testpcap::ReadFrames(testpcap::Fixture("ddsperf-keyedseq.pcap"));
    std::vector<testpcap::Frame> frames;
    for (int i = 0; i < 12; ++i) frames.insert(frames.end(), once.begin(), once.end());
    const auto big = folder / "big.pcap";
    testpcap::WriteFrames(big, frames);
    const std::size_t expected = 12 * 189;
    ASSERT_GT(expected, 2 * static_cast<std::size_t>(Capture::kHighWaterRecords));

    for (const bool stopWhileWaiting : {false, true}) {
        SCOPED_TRACE(stopWhileWaiting ? "stopped while waiting" : "released");
        CollectingQueue collected(2);
        collected.open = false;
        Capture capture;
        capture.Init(big.string(), collected.queue, Capture::kRecording);
        capture.Start();
        const auto& load = *collected.queue->Load();
        while (load.Pending() <= Capture::kHighWaterRecords) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(load.Pending(), Capture::kHighWaterRecords + 1);
        EXPECT_FALSE(capture.IsFinished());
        if (stopWhileWaiting) {
            const auto start = std::chrono::steady_clock::now();
            capture.Terminate();
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            EXPECT_TRUE(capture.IsFinished());
            // Nothing read before the stop is lost: the message the capture waited to hand over
            // is queued behind the others.
            EXPECT_EQ(load.Pending(), Capture::kHighWaterRecords + 2);
            collected.open = true;
            continue;
        }
        collected.open = true;
        collected.Drain(capture);
        capture.Terminate();
        EXPECT_EQ(collected.Count(), expected);
    }
    std::filesystem::remove_all(folder);
}

// A recording several times the high-water mark, read into a slow consumer: the capture waits
// for room again and again, never with more than the mark and one message in the pipeline (those
// it holds to hand over together included), and every message arrives once, in wire order.
TEST(PassiveCapture, RecordingLargerThanTheMarkArrivesWholeAndInOrderThroughASlowConsumer) {
    const auto folder = testlog::MakeTempFolder();
    const auto fixture = testpcap::Fixture("ddsperf-keyedseq.pcap");
    const auto big = folder / "repeated.pcap";
    repeated_recording::Write({fixture.string()}, big.string(), 12 * std::filesystem::file_size(fixture));
    const auto expected = ExpectedMessages(big);
    ASSERT_GT(expected.size(), 2 * static_cast<std::size_t>(Capture::kHighWaterRecords));
    ASSERT_NE(expected.size() % PassiveEthernetPacketsProcessor::RtpsMessageQueue::kWakeBatch, 0u);

    for (const std::size_t maxRuns : {0u, 1u}) {
        SCOPED_TRACE("runs " + std::to_string(maxRuns));
        CollectingQueue collected(1, maxRuns);
        collected.perRecord = std::chrono::microseconds(50);
        Capture capture;
        capture.Init(big.string(), collected.queue, Capture::kRecording);
        capture.Start();
        collected.Drain(capture);
        capture.Terminate();
        EXPECT_GE(collected.mostPending.load(), Capture::kHighWaterRecords);
        EXPECT_LE(collected.mostPending.load(), Capture::kHighWaterRecords + 1);
        ASSERT_EQ(collected.Count(), expected.size());
        EXPECT_TRUE(KeysOf(collected.messages) == expected);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
