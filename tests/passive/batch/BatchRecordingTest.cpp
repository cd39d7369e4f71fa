// A recording whose user samples travel in DATA_BATCH sub-messages, read through the capture: every
// sample comes out of the batches with its writer, its sequence number and its serialized data.

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "core/support/LogFiles.h"
#include "passive/batch/DataBatchSplitter.h"
#include "passive/capture/CaptureTestSupport.h"
#include "passive/support/BatchRecording.h"

namespace {

using Samples = std::map<std::pair<std::string, std::int64_t>, testrtps::Bytes>;

// User samples with data of a recording, their encapsulation options cleared (a batch has none).
Samples Original(const std::string& recording) {
    Samples samples;
    for (const auto& d : testrtps::DataSubmessages(recording)) {
        if (!testrtps::IsUserWriter(*d.header) || !d.header->dataFlag) continue;
        auto serialized = d.Serialized();
        // Bytes 0 and 1 of the 4-byte encapsulation header hold the encapsulation id and stay;
        // bytes 2 and 3 are the options, zeroed so that these bytes match the samples that come
        // out of a batch.
        serialized[2] = serialized[3] = 0;
        // The key is the writer's GUID text and the sample's sequence number, the same key
        // FromBatches builds, so the two maps compare entry by entry; a repeated key keeps the
        // last data.
        samples[{d.WriterGuid(), d.header->sequenceNumber}] = serialized;
    }
    return samples;
}

// Walks every sub-message of each collected message, splits each DATA_BATCH and keys its samples
// as Original does; batches is only incremented, so the caller must start it at zero.
Samples FromBatches(const std::vector<std::shared_ptr<RTPSMessage>>& messages, std::size_t& batches) {
    Samples samples;
    for (const auto& message : messages) {
        auto rtps = std::make_shared<RTPSMessageHeader>();
        const std::span<const std::uint8_t> bytes(*message->payload);
        if (!rtps->Init(bytes)) continue;
        std::size_t position = RTPSMessageHeader::kSize;
        while (const auto sub = rtps::NextSubmessage(bytes, position)) {
            // Position moves past the sub-message before the kind check, so sub-messages that are
            // not batches are stepped over rather than read again.
            position = sub->End();
            if (sub->kind != rtps::kDataBatch) continue;
            auto header = std::make_shared<RTPSDataBatchSubMessageHeader>();
            EXPECT_TRUE(header->Init(sub->bytes));
            ++batches;
            const RTPSDataBatchSubMessage batch(message->packetHeader, message->ipHeader, message->udpHeader, rtps,
                                                header, message->payload,
                                                static_cast<std::int32_t>(sub->offset + header->dataOffset));
            for (const auto& sample : SplitDataBatch(batch)) {
                const auto data = sample->SerializedData();
                samples[{rtps->GuidPrefixText() + sample->header->writerIdText, sample->header->sequenceNumber}] =
                    testrtps::Bytes(data.begin(), data.end());
            }
        }
    }
    return samples;
}

TEST(BatchRecording, EverySampleComesOutOfItsBatchThroughTheCapture) {
    const auto folder = testlog::MakeTempFolder();
    for (const std::string name : {"fastdds-basic", "cyclone-rich", "ddsperf-keyedseq"}) {
        SCOPED_TRACE(name);
        // Some but not all batches must be little-endian, so the split is exercised in both byte
        // orders in one recording.
        const auto batched = testrtps::WithDataBatches(name + ".pcap", 3);
        ASSERT_GT(batched.littleEndianBatches, 0u);
        ASSERT_LT(batched.littleEndianBatches, batched.batches);
        const auto file = folder / (name + "-batched.pcap");
        testpcap::WriteFrames(file, batched.frames);

        CollectingQueue collected(1);
        PassiveEthernetPacketsProcessor capture;
        capture.Init(file.string(), collected.queue, PassiveEthernetPacketsProcessor::kRecording);
        capture.Start();
        // Drain returns only once the capture has finished and the queue has no pending records,
        // so messages is complete before Terminate and FromBatches.
        collected.Drain(capture);
        capture.Terminate();

        std::size_t batches = 0;
        const Samples fromBatches = FromBatches(collected.messages, batches);
        EXPECT_EQ(batches, batched.batches);
        const Samples original = Original(name + ".pcap");
        // The batched recording must carry exactly the user samples of the original, no more and
        // no fewer.
        EXPECT_EQ(original.size(), batched.samples);
        EXPECT_EQ(fromBatches.size(), original.size());
        EXPECT_TRUE(fromBatches == original);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
