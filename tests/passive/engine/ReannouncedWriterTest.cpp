// A writer announced again with another topic and type, in a recording built from the real sample
// payloads of two fixtures: every sample is decoded with the type, and delivered under the topic, of
// the announcement that came before it on the wire, also when the new announcement shares a datagram
// with the last sample of the old one and the first of the new; and over many rounds of
// announcements, so that the routing threads take the recording apart in many batches at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "RecordingTestSupport.h"
#include "RtpsBuilder.h"
#include "passive/support/FixtureRtps.h"
#include "passive/support/Frames.h"

namespace {

using namespace recordingtest;

constexpr std::uint16_t kCyclone = 0x0110;
constexpr std::uint32_t kParticipantWriter = 0x000100C2;
constexpr std::uint32_t kPublications = 0x000003C2;
constexpr std::uint32_t kWriter = 0x00000B02;

struct FixtureSample {
    rtpsbuild::Bytes serialized;
    json expected;
};

// The user samples of one writer of a fixture with data, in wire order, with their expected values.
std::vector<FixtureSample> SamplesOf(const std::string& fixture, const std::string& writerGuid) {
    std::map<std::int64_t, json> expected;
    for (const json& line : ReadJsonLines(kTraffic + "/expected/" + fixture + ".jsonl")) {
        if (line["writer_guid"] == writerGuid && !line.value("no_data", false)) expected[line["seq"]] = line;
    }
    std::vector<FixtureSample> samples;
    for (const auto& data : testrtps::DataSubmessages(fixture + ".pcap")) {
        const auto found = expected.find(data.header->sequenceNumber);
        if (data.WriterGuid() != writerGuid || !data.header->dataFlag || found == expected.end()) continue;
        samples.push_back({data.Serialized(), found->second});
    }
    return samples;
}

testpcap::Frame FrameOf(const rtpsbuild::Message& message, std::uint16_t identification, std::uint32_t second) {
    testframes::Ipv4 ip;
    ip.identification = identification;
    return {second, 0, testframes::Frame(ip, testframes::Udp(message.bytes))};
}

class ReannouncedWriter : public testing::TestWithParam<std::uint32_t> {
protected:
    static void SetUpTestSuite() {
        LogWarningsToTempFolder();
    }
};

TEST_P(ReannouncedWriter, EverySampleKeepsTheTopicAndTypeItWasSentUnder) {
    const auto keyed = SamplesOf("ddsperf-keyedseq", "0110c038a72424f7340a1eb000000b02");
    const auto rich = SamplesOf("cyclone-rich", "011063f7ba690105cc5a5b8d00000202");
    ASSERT_GE(keyed.size(), 5u);
    ASSERT_GE(rich.size(), 4u);

    // One participant in domain 42 whose writer first publishes KeyedSeq, then Rich::Primitives.
    const rtpsbuild::Bytes prefix = {0x01, 0x10, 0x5a, 0x5a, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
    const std::string writerGuid = "01105a5a00000001000000020000" "0b02";
    const auto announcement = [&](const std::string& topic, const std::string& type) {
        return rtpsbuild::ParameterList().String(0x0005, topic).String(0x0007, type).Guid(0x005A, prefix, kWriter);
    };
    std::vector<testpcap::Frame> frames;
    std::uint16_t id = 1;
    std::uint32_t second = 1700000000;
    const auto add = [&](const rtpsbuild::Message& message) { frames.push_back(FrameOf(message, id++, second++)); };
    add(rtpsbuild::Message(kCyclone, prefix)
            .Data(kParticipantWriter, 1,
                  rtpsbuild::ParameterList().Add(0x000F, {42, 0, 0, 0}).Guid(0x0050, prefix, 0x1C1).Serialized()));
    struct Sent {
        std::string topic;
        json expected;
    };
    std::map<std::int64_t, Sent> sent;
    std::int64_t sequence = 0;
    std::int64_t announced = 0;
    for (int round = 0; round < 150; ++round) {
        add(rtpsbuild::Message(kCyclone, prefix)
                .Data(kPublications, ++announced, announcement("DDSPerfRDataKS", "KeyedSeq").Serialized()));
        for (std::size_t i = 0; i < 4; ++i) {
            add(rtpsbuild::Message(kCyclone, prefix).Data(kWriter, ++sequence, keyed[i].serialized));
            sent[sequence] = {"DDSPerfRDataKS", keyed[i].expected};
        }
        // The last KeyedSeq sample, the new announcement and the first Rich::Primitives sample in one datagram.
        rtpsbuild::Message shared(kCyclone, prefix);
        shared.Data(kWriter, ++sequence, keyed[4].serialized);
        sent[sequence] = {"DDSPerfRDataKS", keyed[4].expected};
        shared.Data(kPublications, ++announced, announcement("RichPrimitives", "Rich::Primitives").Serialized());
        shared.Data(kWriter, ++sequence, rich[0].serialized);
        sent[sequence] = {"RichPrimitives", rich[0].expected};
        add(shared);
        for (std::size_t i = 1; i < rich.size(); ++i) {
            add(rtpsbuild::Message(kCyclone, prefix).Data(kWriter, ++sequence, rich[i].serialized));
            sent[sequence] = {"RichPrimitives", rich[i].expected};
        }
    }
    const auto folder = testlog::MakeTempFolder();
    const auto file = folder / "reannounced.pcap";
    testpcap::WriteFrames(file, frames);

    RunningEngine running(GetParam());
    running.engine.DissectRecordingFile(file.string(), true);
    const std::vector<json> samples = running.listener.User();
    ASSERT_EQ(samples.size(), sent.size());
    for (const json& sample : samples) {
        const auto [guid, number] = WriterAndSequence(sample);
        SCOPED_TRACE("#" + std::to_string(number));
        EXPECT_EQ(guid, writerGuid);
        const auto it = sent.find(number);
        ASSERT_NE(it, sent.end());
        EXPECT_EQ(Topic(sample), it->second.topic);
        EXPECT_EQ(sample["SampleMetaData"]["CommonMetaData"]["domain_id"], 42);
        const json& values = sample["SampleData"];
        EXPECT_EQ(values, AsDissected(it->second.expected["values"], values));
    }
    // The writer is known under its last announcement.
    const auto writers = running.engine.GetDiscoveredWritersInfo();
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(writers[0].topicName, "RichPrimitives");
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Threads, ReannouncedWriter, testing::Values(1u, 4u, 8u),
                         [](const auto& param) { return "threads_" + std::to_string(param.param); });

}  // namespace
