// Recordings whose user samples travel in DATA_BATCH sub-messages, dissected in RECORD_DISSECTION:
// every sample comes out with its writer, its own sequence number and the values and metadata the
// same sample has when it travels as a DATA.

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "core/support/LogFiles.h"
#include "passive/support/BatchRecording.h"
#include "passive/support/RecordDissection.h"

namespace {

using testrecord::json;

// Keys samples by writer and sequence number; the EXPECT inside flags any pair that appears twice,
// which a plain map insert would silently drop.
std::map<std::pair<std::string, std::int64_t>, json> ByWriterAndSequence(const std::vector<json>& samples) {
    std::map<std::pair<std::string, std::int64_t>, json> keyed;
    for (const auto& s : samples) EXPECT_TRUE(keyed.emplace(testrecord::WriterAndSequence(s), s).second);
    return keyed;
}

// For each fixture, the recording as captured is dissected and compared with a copy in which user
// data travels in DATA_BATCH sub-messages. Each sample must appear in both with the same data and
// metadata.
TEST(BatchRecordDissection, BatchedSamplesMatchTheSameSamplesSentAsData) {
    const auto folder = testlog::MakeTempFolder();
    for (const std::string name : {"fastdds-basic", "cyclone-rich", "ddsperf-keyedseq"}) {
        SCOPED_TRACE(name);
        const auto batched = testrtps::WithDataBatches(name + ".pcap", 3);
        const auto file = folder / (name + "-batched.pcap");
        testpcap::WriteFrames(file, batched.frames);

        const auto asData = ByWriterAndSequence(
            testrecord::DissectUserSamples(testpcap::Fixture(name + ".pcap").string(), 1));
        const auto asBatches = ByWriterAndSequence(testrecord::DissectUserSamples(file.string(), 2));
        // batched.samples is the number of samples the batched copy carries, and it must equal the
        // number dissected from the plain recording.
        ASSERT_EQ(asData.size(), batched.samples);
        ASSERT_EQ(asBatches.size(), asData.size());
        for (const auto& [id, sample] : asData) {
            SCOPED_TRACE(id.first + " #" + std::to_string(id.second));
            const auto it = asBatches.find(id);
            ASSERT_NE(it, asBatches.end());
            const json& batchSample = it->second;
            EXPECT_EQ(batchSample["SampleData"], sample["SampleData"]);
            // CommonMetaData is compared whole, while DDSSampleInfo is compared field by field so
            // that the source time can be left out.
            EXPECT_EQ(batchSample["SampleMetaData"]["CommonMetaData"], sample["SampleMetaData"]["CommonMetaData"]);
            // The source time is the batch's INFO_TS for all its samples, so it is not compared.
            for (const char* field : {"publication_sequence_number", "source_guid", "publication_handle",
                                      "valid_data"}) {
                EXPECT_EQ(batchSample["SampleMetaData"]["DDSSampleInfo"][field],
                          sample["SampleMetaData"]["DDSSampleInfo"][field])
                    << field;
            }
        }
    }
    // The temporary folder is removed only when the loop completes; an ASSERT failure returns
    // early and leaves it in place.
    std::filesystem::remove_all(folder);
}

// Sequence numbers of the samples of every DATA_BATCH in a recording as tshark reads the bytes:
// firstSampleSN, and for each sample info its flag O and offsetSN.
std::vector<std::int64_t> TsharkBatchSequenceNumbers(const std::string& recording) {
    // Runs tshark on the recording, reads its PDML from a pipe and walks the sample infos of each
    // DATA_BATCH sub-message.
    std::vector<std::int64_t> sequences;
    const std::string command = "tshark -r '" + recording + "' -T pdml 2>/dev/null";
    // pclose is the deleter, so the pipe is closed on every return path, including early ones.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string pdml;
    char buffer[65536];
    // Reads the whole PDML output in 64 KiB chunks until fread returns 0.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) pdml.append(buffer, n);
    pugi::xml_document document;
    EXPECT_TRUE(document.load_buffer(pdml.data(), pdml.size()));
    // tshark nests a sub-message's fields inside its id field, so selecting id 0x18 also gives the
    // batch's subtree.
    for (const auto& batch : document.select_nodes("//field[@name='rtps.sm.id'][@show='0x18']")) {
        const pugi::xml_node submessage = batch.node();  // tshark nests the sub-message's fields in its id
        std::int64_t first = -1;
        for (const auto& number : submessage.select_nodes(".//field[@name='rtps.sm.seqNumber']")) {
            // A batch shows several seqNumber fields; only the one whose showname starts with
            // firstSampleSeqNumber is taken as the first sequence number.
            if (std::string(number.node().attribute("showname").value()).starts_with("firstSampleSeqNumber")) {
                first = std::stoll(number.node().attribute("show").value());
            }
        }
        EXPECT_GE(first, 0) << "no firstSampleSeqNumber";
        // Starting one below first means a leading sample without an offset gets first itself.
        std::int64_t sequence = first - 1;
        for (const auto& info : submessage.select_nodes(".//field[starts-with(@show, 'sampleInfo[')]")) {
            const pugi::xml_node offset = info.node().select_node(".//field[@name='rtps.data_batch.offset_sn']").node();
            // With flag O the sample's number is first plus offset_sn; otherwise it follows the
            // previous one. For example, with first = 1 and offsets 2 and 4 on the 2nd and 3rd
            // infos, the result is 1, 3, 5, 6.
            sequence = offset ? first + std::stoll(offset.attribute("show").value()) : sequence + 1;
            sequences.push_back(sequence);
        }
    }
    return sequences;
}

// The samples 1, 3, 5 and 6 of a Fast DDS writer in one batch: 3 and 5 give their offsets from 1
// (flag O), 6 follows 5. Our sequence numbers are tshark's on the same bytes, and each sample has
// the values the same sample has as a DATA.
TEST(BatchRecordDissection, OffsetsOfFlagOGiveTheSequenceNumbersTsharkReads) {
    if (!recordingtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string recording = "fastdds-basic.pcap";
    const auto reference = ByWriterAndSequence(testrecord::DissectUserSamples(testpcap::Fixture(recording).string(), 1));

    // Collects writer 0x00000102's DATA sub-messages that carry data, keyed by sequence number;
    // exactly six are expected.
    std::map<std::int64_t, testrtps::FixtureData> telemetry;
    for (const auto& d : testrtps::DataSubmessages(recording)) {
        if (testrtps::IsUserWriter(*d.header) && d.header->dataFlag && d.header->writerId == 0x00000102) {
            telemetry.emplace(d.header->sequenceNumber, d);
        }
    }
    ASSERT_EQ(telemetry.size(), 6u);
    const std::string writer = telemetry.begin()->second.WriterGuid();
    // Each pair is a sample's sequence number and its offset from the first sample, 1; nullopt
    // means no flag O.
    const std::vector<std::pair<std::int64_t, std::optional<std::uint32_t>>> chosen = {
        {1, std::nullopt}, {3, 2}, {5, 4}, {6, std::nullopt}};

    testrtps::Batch batch;
    batch.writerId = 0x00000102;
    batch.batchSequence = 1;
    batch.firstSampleSequence = 1;
    // The batch takes the encapsulation id of sample 1's DATA, one id for all its samples.
    batch.encapsulationId = telemetry.at(1).header->encapsulationId;
    for (const auto& [sequence, offset] : chosen) {
        const auto serialized = telemetry.at(sequence).Serialized();
        // 0x04 is set exactly when an offset is given, marking flag O.
        testrtps::BatchSample sample{static_cast<std::uint8_t>(0x08 | (offset ? 0x04 : 0)),
                                     testrtps::Bytes(serialized.begin() + 4, serialized.end())};
        sample.offsetSn = offset;
        batch.samples.push_back(std::move(sample));
    }

    // The recording without the writer's DATA, its batch where its last DATA was.
    std::vector<testpcap::Frame> frames;
    for (const auto& frame : testpcap::ReadFrames(testpcap::Fixture(recording))) {
        // A frame carries telemetry if one of the six DATA payloads matches the frame's trailing
        // bytes.
        const bool carriesTelemetry = std::any_of(telemetry.begin(), telemetry.end(), [&](const auto& entry) {
            const auto& bytes = *entry.second.message->payload;
            return frame.bytes.size() >= bytes.size() &&
                   std::equal(bytes.begin(), bytes.end(), frame.bytes.end() - static_cast<std::ptrdiff_t>(bytes.size()));
        });
        if (!carriesTelemetry) {
            frames.push_back(frame);
            continue;
        }
        const auto& last = telemetry.rbegin()->second;
        const auto& bytes = *last.message->payload;
        // Frames with telemetry other than the last DATA are dropped, so only the batch frame
        // carries these samples.
        if (!std::equal(bytes.begin(), bytes.end(), frame.bytes.end() - static_cast<std::ptrdiff_t>(bytes.size()))) {
            continue;
        }
        // The new RTPS message keeps the original message's header, followed only by the batch
        // sub-message.
        testrtps::Bytes rtps(bytes.begin(), bytes.begin() + RTPSMessageHeader::kSize);
        const auto sub = testrtps::BatchSubmessage(batch);
        rtps.insert(rtps.end(), sub.begin(), sub.end());
        testframes::Ipv4 ip;
        // Offsets 26 and 30 are the IPv4 source and destination addresses behind a 14-byte
        // Ethernet header.
        for (std::size_t i = 0; i < 4; ++i) {
            ip.source[i] = frame.bytes[26 + i];
            ip.destination[i] = frame.bytes[30 + i];
        }
        testpcap::Frame batchFrame = frame;
        batchFrame.bytes = testframes::Frame(ip, testframes::Udp(rtps, -1, last.message->udpHeader->src_port,
                                                                 last.message->udpHeader->dst_port));
        frames.push_back(batchFrame);
    }
    const auto folder = testlog::MakeTempFolder();
    const auto file = folder / "offsets.pcap";
    testpcap::WriteFrames(file, frames);

    const std::vector<std::int64_t> expected = {1, 3, 5, 6};
    // tshark must decode the batch to the same sequence numbers the test put into it.
    EXPECT_EQ(TsharkBatchSequenceNumbers(file.string()), expected);
    std::vector<std::int64_t> ours;
    for (const auto& sample : testrecord::DissectUserSamples(file.string(), 1)) {
        const auto id = testrecord::WriterAndSequence(sample);
        // Samples of other writers are skipped; only the batched writer's sequence numbers are
        // collected and compared.
        if (id.first != writer) continue;
        ours.push_back(id.second);
        const auto original = reference.find(id);
        ASSERT_NE(original, reference.end()) << id.second;
        // Each batched sample must have the data the same sequence number had as a DATA in the
        // untouched recording.
        EXPECT_EQ(sample["SampleData"], original->second["SampleData"]) << id.second;
    }
    EXPECT_EQ(ours, expected);
    std::filesystem::remove_all(folder);
}

// User samples of the recording in tshark's order (frame, then sub-message, then sample info), as
// writer GUID (32 digits) and sequence number: every user DATA with data and every DATA_BATCH sample.
std::vector<std::pair<std::string, std::int64_t>> TsharkUserSamplesInWireOrder(const std::string& recording) {
    // Lists user samples in tshark's order as (GUID, sequence number) pairs. The GUID is the 24
    // hex digits of the guidPrefix with colons removed, followed by the 8 digits of the writer
    // entity id.
    std::vector<std::pair<std::string, std::int64_t>> samples;
    const std::string command = "tshark -r '" + recording + "' -T pdml 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string pdml;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) pdml.append(buffer, n);
    pugi::xml_document document;
    EXPECT_TRUE(document.load_buffer(pdml.data(), pdml.size()));
    const auto show = [](const pugi::xml_node& node, const char* field) -> std::string {
        return node.select_node((std::string(".//field[@name='") + field + "']").c_str()).node().attribute("show").value();
    };
    for (const auto& rtps : document.select_nodes("//proto[@name='rtps']")) {
        std::string prefix = show(rtps.node(), "rtps.guidPrefix.src");
        // tshark shows the guidPrefix with colon separators; removing them leaves plain hex
        // digits.
        std::erase(prefix, ':');
        for (const auto& id : rtps.node().select_nodes(".//field[@name='rtps.sm.id']")) {
            const pugi::xml_node submessage = id.node();  // tshark nests the sub-message's fields in its id
            const std::string kind = submessage.attribute("show").value();
            const std::string writer = show(submessage, "rtps.sm.wrEntityId");
            // The entity id is expected as 10 characters, "0x" plus 8 hex digits. Only ids whose
            // last byte is 02 or 03 are kept; substr(2) drops the "0x".
            if (writer.size() != 10 || (writer.substr(8) != "02" && writer.substr(8) != "03")) continue;
            const std::string guid = prefix + writer.substr(2);
            if (kind == "0x15") {
                // A DATA sub-message without the data-present flag is not counted as a sample.
                if (show(submessage, "rtps.flag.data_present") != "1") continue;
                samples.emplace_back(guid, std::stoll(show(submessage, "rtps.sm.seqNumber")));
            } else if (kind == "0x18") {
                // Batches are numbered as in TsharkBatchSequenceNumbers: firstSampleSeqNumber,
                // then offset_sn or one more than the previous sample.
                std::int64_t first = -1;
                for (const auto& number : submessage.select_nodes(".//field[@name='rtps.sm.seqNumber']")) {
                    if (std::string(number.node().attribute("showname").value()).starts_with("firstSampleSeqNumber"))
                        first = std::stoll(number.node().attribute("show").value());
                }
                EXPECT_GE(first, 0) << "no firstSampleSeqNumber";
                std::int64_t sequence = first - 1;
                for (const auto& info : submessage.select_nodes(".//field[starts-with(@show, 'sampleInfo[')]")) {
                    const pugi::xml_node offset =
                        info.node().select_node(".//field[@name='rtps.data_batch.offset_sn']").node();
                    sequence = offset ? first + std::stoll(offset.attribute("show").value()) : sequence + 1;
                    samples.emplace_back(guid, sequence);
                }
            }
        }
    }
    return samples;
}

// One participant, two writers: 100 rounds of a DATA_BATCH of 3 samples of one writer, then a DATA of
// the other, behind the participant's real discovery traffic. With one thread the samples come out
// in tshark's wire order, those of the batches included, on every run.
TEST(BatchRecordDissection, OneThreadDeliversBatchSamplesInWireOrder) {
    if (!recordingtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string recording = "fastdds-basic.pcap";
    constexpr std::uint32_t kBatched = 0x00000102;  // Basic::Telemetry
    constexpr std::uint32_t kSingle = 0x00000202;   // Basic::WideText
    // Splits the recording into frames without user data, kept as the background traffic, and the
    // user DATA sub-messages taken out of it.
    auto split = testrtps::WithoutUserData(recording);
    std::map<std::uint32_t, std::vector<testrtps::FixtureData>> byWriter;
    for (const auto& d : split.userData) byWriter[d.header->writerId].push_back(d);
    ASSERT_FALSE(byWriter[kBatched].empty());
    ASSERT_FALSE(byWriter[kSingle].empty());
    const testrtps::FixtureData& last = byWriter[kSingle].back();
    const auto withoutEncapsulation = [](const testrtps::FixtureData& d) {
        const auto serialized = d.Serialized();
        return testrtps::Bytes(serialized.begin() + 4, serialized.end());
    };

    // The recording's frames without its user data, then the rounds from the same addresses.
    std::vector<testpcap::Frame>& frames = split.frames;
    // Every added frame reuses the RTPS header of the single writer's last message, so all rounds
    // come from one participant.
    const testrtps::Bytes header(last.message->payload->begin(),
                                 last.message->payload->begin() + RTPSMessageHeader::kSize);
    testframes::Ipv4 ip;
    ip.source[0] = ip.destination[0] = 127;
    ip.source[3] = ip.destination[3] = 1;
    // The last remaining frame is the template; each added frame gets a new IP identification and
    // 100 µs more, wrapping at one second.
    testpcap::Frame frame = frames.back();
    const auto addFrame = [&](const testrtps::Bytes& submessage) {
        ++ip.identification;
        frame.microseconds = (frame.microseconds + 100) % 1000000;
        testrtps::Bytes rtps = header;
        rtps.insert(rtps.end(), submessage.begin(), submessage.end());
        frame.bytes = testframes::Frame(ip, testframes::Udp(rtps, -1, last.message->udpHeader->src_port,
                                                            last.message->udpHeader->dst_port));
        frames.push_back(frame);
    };
    for (std::int64_t round = 0; round < 100; ++round) {
        testrtps::Batch batch;
        batch.writerId = kBatched;
        // Each round's batch starts where the last one ended: round 0 holds 1–3, round 1 holds
        // 4–6, and so on.
        batch.batchSequence = batch.firstSampleSequence = 3 * round + 1;
        batch.encapsulationId = byWriter[kBatched].front().header->encapsulationId;
        for (std::size_t i = 0; i < 3; ++i) {
            // Cycles through the batched writer's captured samples, wrapping when the 100 rounds
            // need more than were captured.
            const auto& sample = byWriter[kBatched][(static_cast<std::size_t>(round) * 3 + i) % byWriter[kBatched].size()];
            batch.samples.push_back({0x08, withoutEncapsulation(sample), std::nullopt, std::nullopt, std::nullopt});
        }
        addFrame(testrtps::BatchSubmessage(batch));
        testrtps::Data data;
        data.writerId = kSingle;
        // The single writer's DATA are numbered 1 to 100 and all carry the same serialized sample.
        data.sequence = round + 1;
        data.serialized = last.Serialized();
        addFrame(testrtps::DataSubmessage(data));
    }
    const auto folder = testlog::MakeTempFolder();
    const auto file = folder / "batch-order.pcap";
    testpcap::WriteFrames(file, frames);

    const auto wire = TsharkUserSamplesInWireOrder(file.string());
    // 100 rounds of 3 batch samples and 1 DATA give 400 samples.
    ASSERT_EQ(wire.size(), 400u);
    // Five runs, each compared with the wire order, so that an order which only holds sometimes is
    // caught.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<std::pair<std::string, std::int64_t>> ours;
        for (const auto& sample : testrecord::DissectUserSamples(file.string(), 1))
            ours.push_back(testrecord::WriterAndSequence(sample));
        ASSERT_EQ(ours, wire);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
