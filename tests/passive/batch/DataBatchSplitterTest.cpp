// Splitting a DATA_BATCH: samples built from real DATA payloads of the recordings, in both byte
// orders, with and without inline QoS; sample-info layouts; lengths that lie.

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "passive/batch/DataBatchSplitter.h"
#include "passive/support/FixtureRtps.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/RtpsBuilder.h"
#include "passive/wire/RtpsSubmessages.h"

namespace {

using testrtps::Bytes;

// The batch record the router would build for a message made of this one sub-message.
std::shared_ptr<RTPSDataBatchSubMessage> BatchRecord(const Bytes& submessage) {
    // The message is an RTPS header followed by this one sub-message, so the batch header starts
    // right at RTPSMessageHeader::kSize.
    const Bytes message = testrtps::Message({submessage});
    auto payload = std::make_shared<ByteVector>(message.begin(), message.end());
    auto rtps = std::make_shared<RTPSMessageHeader>();
    EXPECT_TRUE(rtps->Init(*payload));
    auto header = std::make_shared<RTPSDataBatchSubMessageHeader>();
    EXPECT_TRUE(header->Init(std::span<const std::uint8_t>(*payload).subspan(RTPSMessageHeader::kSize)));
    // The packet, IP and UDP headers are empty; only the RTPS bytes matter. The data offset is
    // absolute, worked out as it is in the capture test.
    return std::make_shared<RTPSDataBatchSubMessage>(std::make_shared<PacketHeader>(), std::make_shared<IPHeader>(),
                                                     std::make_shared<UDPHeader>(), rtps, header, payload,
                                                     static_cast<std::int32_t>(RTPSMessageHeader::kSize + header->dataOffset));
}

// Prepends a 4-byte encapsulation header: the id high byte first, then two zero option bytes. For
// example, id 0x0001 gives 00 01 00 00 before the data.
Bytes Encapsulated(std::uint16_t id, const Bytes& data) {
    Bytes b = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0, 0};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes SpanBytes(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// Real serialized samples: Fast DDS little-endian CDR and big-endian CDR of several kilobytes.
TEST(DataBatchSplitter, RealSamplesComeOutWithTheirSequenceNumbersInBothByteOrders) {
    struct Source {
        const char* recording;
        std::size_t samples;
    };
    // The first three user samples of each recording are used; by the comment above, this covers
    // both byte orders and payloads of several kilobytes.
    for (const Source source : {Source{"fastdds-basic.pcap", 3}, Source{"ipv4-fragments.pcap", 3}}) {
        std::vector<testrtps::FixtureData> user;
        for (auto& d : testrtps::DataSubmessages(source.recording)) {
            if (testrtps::IsUserWriter(*d.header) && d.header->dataFlag && user.size() < source.samples) {
                user.push_back(d);
            }
        }
        ASSERT_EQ(user.size(), source.samples);
        // The batch carries a single encapsulation id, taken from the first sample. The samples'
        // own headers are stripped below.
        const std::uint16_t encapsulation = user.front().header->encapsulationId;
        for (const bool little : {true, false}) {
            for (const bool batchQos : {false, true}) {
                // The flag byte is 0x08 alone, or 0x08 with 0x01 and 0x04, the bit the offset test
                // sets when it gives an offset.
                for (const std::uint8_t infoFlags : {std::uint8_t{0x08}, std::uint8_t{0x08 | 0x01 | 0x04}}) {
                    SCOPED_TRACE(std::string(source.recording) + (little ? " LE" : " BE") + (batchQos ? " qos" : "") +
                                 " flags " + std::to_string(infoFlags));
                    testrtps::Batch b;
                    b.little = little;
                    b.writerId = user.front().header->writerId;
                    b.batchSequence = 7;
                    b.firstSampleSequence = (2ll << 32) + 0xFFFFFFFEll;  // crosses into the next high word
                    b.encapsulationId = encapsulation;
                    // One batch-level parameter of 16 bytes, which the splitter has to step over
                    // to reach the samples.
                    if (batchQos) b.inlineQos = std::vector<testrtps::Parameter>{{0x0070, Bytes(16, 0x42)}};
                    std::vector<Bytes> expected;
                    for (std::size_t i = 0; i < user.size(); ++i) {
                        const Bytes serialized = user[i].Serialized();
                        // Drops the sample's own 4-byte encapsulation header; the expected output
                        // puts back the batch's id with zero options.
                        const Bytes data(serialized.begin() + 4, serialized.end());
                        testrtps::BatchSample sample{infoFlags, data, std::nullopt, std::nullopt};
                        // Only the middle sample carries its own inline QoS, so skipping it for
                        // one sample must not shift its neighbours.
                        if (i == 1) sample.inlineQos = std::vector<testrtps::Parameter>{{0x0071, Bytes(4, 1)}};
                        b.samples.push_back(sample);
                        expected.push_back(Encapsulated(encapsulation, data));
                    }
                    const auto batch = BatchRecord(testrtps::BatchSubmessage(b));
                    const auto samples = SplitDataBatch(*batch);
                    ASSERT_EQ(samples.size(), expected.size());
                    for (std::size_t i = 0; i < samples.size(); ++i) {
                        const auto& s = *samples[i];
                        EXPECT_EQ(SpanBytes(s.SerializedData()), expected[i]);
                        EXPECT_EQ(s.header->sequenceNumber, b.firstSampleSequence + static_cast<std::int64_t>(i));
                        EXPECT_EQ((std::int64_t{s.header->sequenceNumberHigh} << 32) + s.header->sequenceNumberLow,
                                  s.header->sequenceNumber);
                        EXPECT_EQ(s.header->writerId, b.writerId);
                        EXPECT_EQ(s.header->encapsulationId, encapsulation);
                        // Only encapsulation id 0x0000 counts as big-endian payload.
                        EXPECT_EQ(s.header->payloadBigEndian, encapsulation == 0x0000);
                        EXPECT_TRUE(s.header->dataFlag);
                        // Each sample's payload starts at offset 0. Comparing the shared_ptrs
                        // checks that the sample points at the batch's own RTPS and packet header
                        // objects.
                        EXPECT_EQ(s.payloadOffset, 0);
                        EXPECT_EQ(s.rtpsHeader, batch->rtpsHeader);
                        EXPECT_EQ(s.packetHeader, batch->packetHeader);
                    }
                }
            }
        }
    }
}

TEST(DataBatchSplitter, SampleInfoLayouts) {
    const Bytes a(8, 0xA1), b(12, 0xB2), c4(4, 0xC3);
    struct Case {
        const char* name;
        std::vector<testrtps::BatchSample> samples;
        // Each size includes the 4-byte encapsulation header: 8+4=12, 12+4=16 and 4+4=8.
        std::vector<std::size_t> payloadSizes;  // 0: no payload
        std::vector<Bytes> data;
    };
    const std::vector<Case> cases = {
        {"three samples", {{0x08, a}, {0x08, b}, {0x08, c4}}, {12, 16, 8}, {a, b, c4}},
        {"timestamp and offset", {{0x08 | 0x01 | 0x04, a}, {0x08 | 0x01, b}, {0x08, c4}}, {12, 16, 8}, {a, b, c4}},
        {"inline QoS per sample", {{0x08, a, std::vector<testrtps::Parameter>{{0x0071, Bytes(4, 1)}}}, {0x08, b}},
         {12, 16}, {a, b}},
        {"key only, then data from the same place", {{0x20, {}}, {0x08, c4}}, {0, 8}, {{}, c4}},
        {"empty sample-info list", {}, {}, {}},
    };
    for (const bool little : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? " LE" : " BE"));
            testrtps::Batch batch;
            batch.little = little;
            batch.samples = c.samples;
            testlog::LogRecorder log;
            const auto samples = SplitDataBatch(*BatchRecord(testrtps::BatchSubmessage(batch)));
            ASSERT_EQ(samples.size(), c.payloadSizes.size());
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const auto data = samples[i]->SerializedData();
                EXPECT_EQ(data.size(), c.payloadSizes[i]);
                EXPECT_EQ(samples[i]->header->dataFlag, c.payloadSizes[i] != 0);
                if (c.payloadSizes[i] != 0) {
                    // subspan(4) skips the encapsulation header that the splitter prepends.
                    EXPECT_EQ(SpanBytes(data.subspan(4)), c.data[i]);
                }
            }
            // A well-formed batch must never cut the walk short.
            EXPECT_EQ(log.Count("Dropping the rest"), 0u);
        }
    }
    testrtps::Batch keyed;
    keyed.samples = {{0x20 | 0x08, a}};
    // Flag 0x20 together with 0x08 sets keyFlag on the sample that comes out.
    EXPECT_TRUE(SplitDataBatch(*BatchRecord(testrtps::BatchSubmessage(keyed)))[0]->header->keyFlag);
}

// Flag O gives a sample's distance from firstSampleSN; a sample without it follows the one before.
TEST(DataBatchSplitter, SequenceNumbersTakeTheOffsetsOfFlagO) {
    const Bytes a(8, 0xA1);
    // Flag 0x04 is set only when an offset is given; more adds further flag bits, such as 0x01 in
    // the third case.
    auto sample = [&](std::optional<std::uint32_t> offset, std::uint8_t more = 0) {
        testrtps::BatchSample s{static_cast<std::uint8_t>(0x08 | more | (offset ? 0x04 : 0)), a};
        s.offsetSn = offset;
        return s;
    };
    struct Case {
        const char* name;
        std::int64_t first;
        std::vector<testrtps::BatchSample> samples;
        std::vector<std::int64_t> expected;
    };
    // In "a gap of six" the offset 7 gives 501+7=508, and the samples after it go on 509, 510. In
    // "the first one offset too" the offset 3 gives 504, then 505. In "across the low word" 2^32-2
    // plus 4 gives 2^32+2.
    const std::vector<Case> cases = {
        {"no offsets", 501, {sample({}), sample({}), sample({}), sample({})}, {501, 502, 503, 504}},
        {"a gap of six", 501, {sample({}), sample(7), sample({}), sample({})}, {501, 508, 509, 510}},
        {"every sample with its offset", 501, {sample(0), sample(2), sample(5, 0x01)}, {501, 503, 506}},
        {"the first one offset too", 501, {sample(3), sample({})}, {504, 505}},
        {"across the low word", (1ll << 32) - 2, {sample({}), sample(4)}, {(1ll << 32) - 2, (1ll << 32) + 2}},
    };
    for (const bool little : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? " LE" : " BE"));
            testrtps::Batch batch;
            batch.little = little;
            batch.firstSampleSequence = c.first;
            batch.samples = c.samples;
            const auto samples = SplitDataBatch(*BatchRecord(testrtps::BatchSubmessage(batch)));
            std::vector<std::int64_t> sequences;
            for (const auto& s : samples) {
                sequences.push_back(s->header->sequenceNumber);
                EXPECT_EQ(SpanBytes(s->SerializedData().subspan(4)), a);
            }
            EXPECT_EQ(sequences, c.expected);
        }
    }
}

// Lengths that lie end the walk with a record; the samples before them still come out and
// nothing is allocated from a length that the bytes cannot back.
TEST(DataBatchSplitter, LengthsThatLieEndTheWalk) {
    const Bytes a(8, 0xA1);
    // The fourth field overrides the data length this sample's info claims: 0xFFFFFFFF bytes, far
    // more than exist.
    testrtps::BatchSample huge{0x08, a, std::nullopt, 0xFFFFFFFFu};
    // It claims 9 bytes where only the 8 bytes of a follow, which is one byte past the end.
    testrtps::BatchSample tooLong{0x08, a, std::nullopt, 9};
    testrtps::BatchSample badQos{0x08, a, std::vector<testrtps::Parameter>{{0x0071, Bytes(4, 1)}}};
    struct Case {
        const char* name;
        std::vector<testrtps::BatchSample> samples;
        std::function<void(Bytes&)> edit;
        std::size_t delivered;
        const char* log;
    };
    // The sample-info list starts behind the 40 bytes of fixed fields and its own 4-byte length.
    constexpr std::size_t kList = 44;
    const std::vector<Case> cases = {
        {"data length 2^32-1", {{0x08, a}, huge}, nullptr, 1, "from sample 1: its 4294967295 bytes of data"},
        {"data one byte past the end", {{0x08, a}, tooLong}, nullptr, 1, "from sample 1: its 9 bytes of data"},
        {"sample QoS parameter past the list", {{0x08, a}, badQos},
         [](Bytes& s) { s[kList + 8 + 8 + 2] = 0xFF; s[kList + 8 + 8 + 3] = 0xFF; },
         1, "from sample 1: its inline QoS reaches past the sample-info list"},
        {"timestamp flag past the list", {{0x08, a}, {0x08, a}}, [](Bytes& s) { s[kList + 8 + 1] |= 0x05; }, 1,
         "from sample 1: its sample info reaches past the sample-info list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testrtps::Batch batch;
        batch.samples = c.samples;
        Bytes sub = testrtps::BatchSubmessage(batch);
        if (c.edit) c.edit(sub);
        testlog::LogRecorder log;
        const auto samples = SplitDataBatch(*BatchRecord(sub));
        EXPECT_EQ(samples.size(), c.delivered);
        // Exactly one debug record per case. The first sample still comes out, since delivered is
        // 1.
        EXPECT_EQ(log.Count(std::string("Dropping the rest of the RTPS DataBatch message #10 ") + c.log, Velorin::debug),
                  1u);
    }
}

}  // namespace

// What a capture weighs a message by before it is split: never fewer records than the split
// yields, whatever the batch's header claims, and no more than its bytes can hold.
TEST(DataBatchSplitter, AMessageIsWeighedAtLeastAsTheSamplesItIsSplitInto) {
    // Bytes 36 to 39, written low byte first, hold the sample count the header claims.
    const auto withCount = [](Bytes sub, std::uint32_t count) {
        for (std::size_t i = 0; i < 4; ++i) sub[36 + i] = static_cast<std::uint8_t>(count >> (8 * i));  // LE
        return sub;
    };
    const auto batchOf = [](std::size_t samples, testrtps::BatchSample sample) {
        testrtps::Batch batch;
        batch.samples.assign(samples, sample);
        return testrtps::BatchSubmessage(batch);
    };
    // 2000 samples that carry no data, the densest case for records per byte.
    const Bytes empty = batchOf(2000, {0x08, {}});
    struct Case {
        const char* name;
        Bytes batch;
    };
    const std::vector<Case> cases = {
        {"samples of no data", empty},
        {"twelve-byte samples", batchOf(500, {0x08, Bytes(12, 1)})},
        {"timestamps and offsets", batchOf(300, {0x08 | 0x01 | 0x04, Bytes(4, 2)})},
        {"inline QoS per sample",
         batchOf(100, {0x08, Bytes(4, 3), std::vector<testrtps::Parameter>{{0x71, Bytes(4, 1)}}})},
        {"key only", batchOf(700, {0x20, {}})},
        {"header claims one sample", withCount(empty, 1)},
        {"header claims four billion samples", withCount(empty, 0xFFFFFFFFu)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t samples = SplitDataBatch(*BatchRecord(c.batch)).size();
        ASSERT_GT(samples, 0u);
        const Bytes message = testrtps::Message({c.batch});
        // The weight must be at least the number of samples the split yields, and at most one
        // record per 8 bytes of the message.
        const std::size_t weighed = rtps::RecordsAtMost(message);
        EXPECT_GE(weighed, samples);
        EXPECT_LE(weighed, message.size() / 8);
        // Beside the DATA sub-messages of the same message, each a record.
        const Bytes data = testrtps::DataSubmessage({});
        // Each DATA sub-message beside the batch adds exactly one record.
        EXPECT_EQ(rtps::RecordsAtMost(testrtps::Message({data, c.batch, data})), weighed + 2);
    }
    // The claimed count does not change the split: the unedited batch still yields all 2000
    // samples.
    EXPECT_EQ(SplitDataBatch(*BatchRecord(empty)).size(), 2000u);
    // A message whose only sub-message is neither DATA nor DATA_BATCH weighs zero records.
    EXPECT_EQ(rtps::RecordsAtMost(testrtps::Message({testrtps::Submessage(0x07, 0x01, Bytes(28, 0))})), 0u);
}
