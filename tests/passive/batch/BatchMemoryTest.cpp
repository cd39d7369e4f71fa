// Recordings of large data batches dissected in RECORD_DISSECTION, each case in a process of its
// own (ctest runs one test per process), so that the peak RSS getrusage reports is the case's:
// however many samples a batch holds and however many such recordings are dissected at once, the
// pipeline's bounds count them, and memory stays within the bound the README states; a flood of samples that cannot be read logs a line, not one per
// sample. The writer's own samples beside the batches are delivered all the same.

#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "passive/engine/RecordingTestSupport.h"
#include "passive/support/FixtureRtps.h"
#include "passive/support/Frames.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/RtpsBuilder.h"
#include "support/UnderSanitizer.h"

namespace {

constexpr bool kSanitized = testsupport::UnderSanitizer();

// The README's bound on what dissecting a recording of data batches adds to the process's peak RSS.
constexpr long kPeakGrowthBoundMiB = 96;
const std::string kFixture = "ddsperf-keyedseq";
constexpr std::size_t kFixtureSamples = 120;

long PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The fixture's frames with `datagrams` DATA_BATCH datagrams of its KeyedSeq writer put right after
// that writer's first sample, each holding `perBatch` samples of `sampleBytes` serialized bytes
// (12: a KeyedSeq with empty baggage; 0: nothing a KeyedSeq can be read from).
std::vector<testpcap::Frame> WithLargeBatches(std::size_t datagrams, std::size_t perBatch, std::size_t sampleBytes) {
    std::vector<testpcap::Frame> out;
    FramePipeline pipeline;
    bool inserted = false;
    for (const auto& frame : testpcap::ReadFrames(testpcap::Fixture(kFixture + ".pcap"))) {
        out.push_back(frame);
        if (inserted) continue;
        const auto message = pipeline.Process(frame.bytes, std::make_shared<FrameRecords>());
        RTPSMessageHeader header;
        if (!message || !header.Init(*message->payload)) continue;
        const std::span<const std::uint8_t> bytes(*message->payload);
        std::size_t position = RTPSMessageHeader::kSize;
        while (const auto sub = rtps::NextSubmessage(bytes, position)) {
            position = sub->End();
            RTPSDataSubMessageHeader data;
            if (sub->kind != rtps::kData || !data.Init(sub->bytes) || !testrtps::IsUserWriter(data) || !data.dataFlag)
                continue;
            testrtps::Batch batch;
            batch.writerId = data.writerId;
            batch.encapsulationId = 0x0001;
            testrtps::Bytes sample(sampleBytes, 0);
            batch.samples.assign(perBatch, testrtps::BatchSample{0x08, sample, std::nullopt,
                                                                 static_cast<std::uint32_t>(sampleBytes), std::nullopt});
            testframes::Ipv4 ip;
            for (std::size_t i = 0; i < 4; ++i) {
                ip.source[i] = frame.bytes[26 + i];
                ip.destination[i] = frame.bytes[30 + i];
            }
            for (std::size_t d = 0; d < datagrams; ++d) {
                batch.batchSequence = static_cast<std::int64_t>(1000000 + d * perBatch);
                batch.firstSampleSequence = batch.batchSequence;
                testrtps::Bytes rtps(bytes.begin(), bytes.begin() + RTPSMessageHeader::kSize);
                const testrtps::Bytes batchBytes = testrtps::BatchSubmessage(batch);
                rtps.insert(rtps.end(), batchBytes.begin(), batchBytes.end());
                ip.identification = static_cast<std::uint16_t>(0x5000 + d);
                testpcap::Frame batchFrame = frame;
                batchFrame.bytes = testframes::Frame(
                    ip, testframes::Udp(rtps, -1, message->udpHeader->src_port, message->udpHeader->dst_port));
                out.push_back(std::move(batchFrame));
            }
            inserted = true;
            break;
        }
    }
    EXPECT_TRUE(inserted);
    return out;
}

// Counts the writer's samples without keeping them.
class CountingListener : public Velorin::EngineListener {
public:
    void OnUserDataJson(const std::string& text) override {
        if (text.find("DDSPerfRDataKS") != std::string::npos) samples.fetch_add(1);
    }
    std::atomic<std::size_t> samples{0};
};

struct Dissected {
    std::size_t samples = 0;
    long peakGrowthMiB = 0;
    std::size_t logBytes = 0;
    std::size_t conversionErrors = 0;
};

// `atOnce` blocking dissections of the recording, each on a thread of its own, on one engine.
Dissected Dissect(const std::vector<testpcap::Frame>& frames, std::uint32_t threads, std::size_t atOnce = 1) {
    // One log folder for the process: the log's file sink stays in place once made.
    static const auto logs = recordingtest::LogWarningsToTempFolder();
    (void)logs;
    const auto folder = testlog::MakeTempFolder();
    const auto file = folder / "batches.pcap";
    testpcap::WriteFrames(file, frames);
    const long before = PeakRssMiB();
    // What reaches the log at its verbosity (warning).
    testlog::LogRecorder log;
    Dissected result;
    {
        CountingListener listener;
        Velorin::Tessalink engine;
        InstallPassiveEngine();
        engine.Init(recordingtest::RecordingConfiguration(threads));
        engine.BindListener(&listener, Velorin::ON_USER_DATA_JSON);
        engine.Run();
        std::vector<std::thread> calls;
        for (std::size_t i = 0; i < atOnce; ++i) {
            calls.emplace_back([&] { engine.DissectRecordingFile(file.string(), true); });
        }
        for (auto& call : calls) call.join();
        result.samples = listener.samples.load();
        engine.Shutdown();
    }
    result.peakGrowthMiB = PeakRssMiB() - before;
    for (const auto& record : log.Records()) {
        result.logBytes += record.message.size();
        if (record.message.find("Error converting buffer to sample") != std::string::npos) ++result.conversionErrors;
    }
    std::filesystem::remove_all(folder);
    return result;
}

class BatchMemory : public testing::TestWithParam<std::uint32_t> {};

TEST_P(BatchMemory, BatchesOfThousandsOfSamplesStayWithinTheBound) {
    // 600 datagrams of 3,000 twelve-byte samples; a tenth under a sanitizer, which is slower and
    // whose allocator keeps freed memory.
    const std::size_t datagrams = kSanitized ? 60 : 600;
    const auto result = Dissect(WithLargeBatches(datagrams, 3000, 12), GetParam());
    EXPECT_EQ(result.samples, datagrams * 3000 + kFixtureSamples);
    std::cout << "peak RSS grew by " << result.peakGrowthMiB << " MiB\n";
    if (!kSanitized) {
        EXPECT_LE(result.peakGrowthMiB, kPeakGrowthBoundMiB);
    }
}

TEST_P(BatchMemory, AFloodOfEmptySamplesLogsOnceAndStaysWithinTheBound) {
    // 7,900 samples of no data in each datagram: none can be read as a KeyedSeq.
    const std::size_t datagrams = kSanitized ? 10 : 100;
    const auto result = Dissect(WithLargeBatches(datagrams, 7900, 0), GetParam());
    EXPECT_EQ(result.samples, kFixtureSamples);
    EXPECT_EQ(result.conversionErrors, 1u);
    EXPECT_LT(result.logBytes, 16u * 1024u) << "the log grows with the samples";
    std::cout << "peak RSS grew by " << result.peakGrowthMiB << " MiB, log " << result.logBytes << " bytes\n";
    if (!kSanitized) {
        EXPECT_LE(result.peakGrowthMiB, kPeakGrowthBoundMiB);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, BatchMemory, testing::Values(1u, 8u));

TEST(BatchMemoryAtOnce, EightRecordingsOfBatchesAtOnceStayWithinTheBoundOfOne) {
    // 100 datagrams of 3,000 twelve-byte samples, dissected 8 times at once on 4 threads: the
    // captures share the pipeline's bound, so they take no more memory than one does alone.
    constexpr std::size_t kAtOnce = 8;
    const std::size_t datagrams = kSanitized ? 10 : 100;
    const auto result = Dissect(WithLargeBatches(datagrams, 3000, 12), 4, kAtOnce);
    EXPECT_EQ(result.samples, kAtOnce * (datagrams * 3000 + kFixtureSamples));
    std::cout << "peak RSS grew by " << result.peakGrowthMiB << " MiB\n";
    if (!kSanitized) {
        EXPECT_LE(result.peakGrowthMiB, kPeakGrowthBoundMiB);
    }
}

class BatchMemoryAtOnceThreads : public testing::TestWithParam<std::uint32_t> {};

TEST_P(BatchMemoryAtOnceThreads, EightRecordingsOfEmptySamplesAtOnceStayWithinTheBoundOfOne) {
    // 100 datagrams of 7,900 samples of no data, dissected 8 times at once: a datagram is small for
    // what it becomes (a record per sample), and the captures must count it as such before it is
    // taken apart.
    constexpr std::size_t kAtOnce = 8;
    const std::size_t datagrams = kSanitized ? 10 : 100;
    const auto result = Dissect(WithLargeBatches(datagrams, 7900, 0), GetParam(), kAtOnce);
    EXPECT_EQ(result.samples, kAtOnce * kFixtureSamples);
    std::cout << "peak RSS grew by " << result.peakGrowthMiB << " MiB\n";
    if (!kSanitized) {
        EXPECT_LE(result.peakGrowthMiB, kPeakGrowthBoundMiB);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, BatchMemoryAtOnceThreads, testing::Values(4u, 8u));

}  // namespace
