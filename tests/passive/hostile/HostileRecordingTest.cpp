// Crafted records inside a real recording, dissected in RECORD_DISSECTION: each is dropped on its
// own with a log record, and every good sample around them is still delivered with its values.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/support/LogFiles.h"
#include "passive/support/FixtureRtps.h"
#include "passive/support/Frames.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/RecordDissection.h"
#include "passive/support/RtpsBuilder.h"

namespace {

using nlohmann::json;
using testrtps::Bytes;

// Offsets into a frame are the RTPS offset plus these 42 bytes, so a sub-message at RTPS offset 20
// sits at frame byte 62.
constexpr std::size_t kRtpsInFrame = 14 + 20 + 8;  // Ethernet, IPv4 without options, UDP
const char* const kRecording = "ddsperf-keyedseq";

// A frame of the recording with the place of one DATA sub-message in it.
struct Located {
    std::size_t frame = 0;
    std::size_t submessage = 0;  // offset in the frame
    RTPSDataSubMessageHeader header;
};

// Runs each frame through its own FramePipeline and walks the sub-messages after the RTPS header.
// It keeps every DATA sub-message whose header parses, whose D flag is set, and whose writer id or
// writer kind equals the argument. Frames that yield no message or no RTPS header are skipped. A
// frame with several matching sub-messages gives several entries.
std::vector<Located> DataFrames(const std::vector<testpcap::Frame>& frames, std::uint32_t writerKindOrId) {
    std::vector<Located> found;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        FramePipeline pipeline;
        const auto message = pipeline.Process(frames[f].bytes, std::make_shared<FrameRecords>());
        RTPSMessageHeader rtps;
        if (!message || !rtps.Init(*message->payload)) continue;
        std::size_t position = RTPSMessageHeader::kSize;
        while (const auto sub = rtps::NextSubmessage(*message->payload, position)) {
            // Advancing before the filters keeps a skipped sub-message from being visited again.
            position = sub->End();
            Located l{f, kRtpsInFrame + sub->offset, {}};
            if (sub->kind != rtps::kData || !l.header.Init(sub->bytes) || !l.header.dataFlag) continue;
            if (l.header.writerId == writerKindOrId || l.header.writerKind == writerKindOrId) found.push_back(l);
        }
    }
    return found;
}

// Overwrites four bytes in place, lowest first; the caller picks offsets that lie inside the
// frame.
void PutLittle32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Hostile {
    std::string name;
    testpcap::Frame frame;
    std::string log;  // the record its drop leaves
};

// Derives each hostile frame from a copy of a distinct recorded frame: six user DATA frames, found
// by writer kind 0x02, and one announcement from the writer with entity id 0x000003C2.
std::vector<Hostile> Craft(const std::vector<testpcap::Frame>& frames) {
    const auto user = DataFrames(frames, 0x02);
    const auto announcements = DataFrames(frames, 0x000003C2);
    EXPECT_GE(user.size(), 6u);
    EXPECT_FALSE(announcements.empty());
    std::vector<Hostile> hostile;
    auto copyOf = [&](const Located& l) { return frames[l.frame]; };
    // The serialized KeyedSeq: encapsulation (4), seq (4), keyval (4), baggage length (4), baggage.
    auto baggageLength = [](const Located& l) { return l.submessage + l.header.dataOffset + 4 + 8; };
    // Sequence numbers no writer sent, so that nothing crafted can pass for a good sample.
    auto renumber = [](testpcap::Frame& f, const Located& l, std::uint32_t sn) { PutLittle32(f.bytes, l.submessage + 20, sn); };

    // Ten bytes fewer than the headers declare, so the UDP length no longer matches the datagram.
    testpcap::Frame truncated = copyOf(user[0]);
    truncated.bytes.resize(truncated.bytes.size() - 10);
    hostile.push_back({"truncated frame", truncated, "Discarding a UDP datagram from 127.0.0.1 whose length"});

    // Sets the sub-message length, little-endian at header bytes 2 and 3, to 0xFFF0, far beyond
    // the frame.
    testpcap::Frame pastEnd = copyOf(user[1]);
    pastEnd.bytes[user[1].submessage + 2] = 0xF0;
    pastEnd.bytes[user[1].submessage + 3] = 0xFF;
    hostile.push_back({"sub-message length past the end", pastEnd, "Dropping the rest of an RTPS message from 127.0.0.1"});

    testpcap::Frame huge = copyOf(user[2]);
    // Offset 20 in the DATA sub-message is the low word of its sequence number: 4 bytes of header,
    // 4 of flags and offset, and 8 of reader and writer id come before the high word.
    renumber(huge, user[2], 900001);
    PutLittle32(huge.bytes, baggageLength(user[2]), 0x80000000u);
    hostile.push_back({"a count of 2^31 elements", huge, " Error converting buffer to sample. Discarding message."});

    testpcap::Frame lying = copyOf(user[3]);
    renumber(lying, user[3], 900002);
    // The baggage claims 1000 octets, more than the sample carries.
    PutLittle32(lying.bytes, baggageLength(user[3]), 1000);
    hostile.push_back({"a payload that lies about its size", lying, " Error converting buffer to sample. Discarding message."});

    // A batch of the writer whose only sample claims 2^31 - 1 bytes.
    const Bytes& carrier = frames[user[4].frame].bytes;
    testrtps::Batch batch;
    batch.writerId = user[4].header.writerId;
    batch.firstSampleSequence = 900003;
    batch.samples = {{0x08, Bytes(16, 0xEE), std::nullopt, 0x7FFFFFFFu}};
    Bytes rtps(carrier.begin() + kRtpsInFrame, carrier.begin() + kRtpsInFrame + 20);
    const Bytes sub = testrtps::BatchSubmessage(batch);
    rtps.insert(rtps.end(), sub.begin(), sub.end());
    testframes::Ipv4 ip;
    ip.source[0] = ip.destination[0] = 127;
    ip.source[1] = ip.source[2] = ip.destination[1] = ip.destination[2] = 0;
    ip.source[3] = ip.destination[3] = 1;
    testpcap::Frame batchFrame = frames[user[4].frame];
    batchFrame.bytes = testframes::Frame(ip, testframes::Udp(rtps));
    hostile.push_back({"a batch sample longer than its batch", batchFrame,
                       "Dropping the rest of the RTPS DataBatch message #10 from sample 0: its 2147483647 bytes"});

    // The writer's announcement again, its topic name's length past the end of the list.
    const Located& w = announcements.front();
    testpcap::Frame badList = copyOf(w);
    // The parameter list starts after the 4-byte encapsulation of the serialized data.
    const std::size_t list = w.submessage + w.header.dataOffset + 4;
    // Steps from parameter to parameter using each declared length until it reaches PID 0x0005.
    // The new length, 0x7FF0, is 32752 bytes. If the PID is never found, the frame is left
    // unchanged.
    for (std::size_t p = list; p + 4 <= badList.bytes.size();) {
        const std::uint16_t id = static_cast<std::uint16_t>(badList.bytes[p] | badList.bytes[p + 1] << 8);
        const std::uint16_t length = static_cast<std::uint16_t>(badList.bytes[p + 2] | badList.bytes[p + 3] << 8);
        if (id == 0x0005) {
            badList.bytes[p + 2] = 0xF0;
            badList.bytes[p + 3] = 0x7F;
            break;
        }
        p += 4u + length;
    }
    hostile.push_back({"a parameter list with a wrong length", badList,
                       "Cannot find minimal required information (TopicName / TypeName / EntityID)"});

    testpcap::Frame garbage = copyOf(user[5]);
    // Byte 14 is the first byte of the IP header, just after the 14-byte Ethernet header.
    garbage.bytes[14] = 0x60;  // IPv6 version nibble
    hostile.push_back({"not IPv4", garbage, "Discarding a frame that is not IPv4"});
    return hostile;
}

TEST(HostileRecording, CraftedRecordsAreDroppedOneByOneAndGoodSamplesStillArrive) {
    const auto frames = testpcap::ReadFrames(testpcap::Fixture(std::string(kRecording) + ".pcap"));
    const auto hostile = Craft(frames);
    // The crafted frames in the middle of the recording, after discovery.
    std::vector<testpcap::Frame> interleaved;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        interleaved.push_back(frames[i]);
        // All crafted frames go in one run right after the middle frame. For 100 frames, they
        // follow frame 50.
        if (i == frames.size() / 2) {
            for (const auto& h : hostile) interleaved.push_back(h.frame);
        }
    }
    const auto folder = testlog::MakeTempFolder();
    const auto file = folder / "hostile.pcap";
    testpcap::WriteFrames(file, interleaved);

    // Each expected sample is keyed by writer GUID and sequence number. The multiset would also
    // show a sample delivered twice.
    std::multiset<std::pair<std::string, std::int64_t>> expected;
    std::map<std::pair<std::string, std::int64_t>, json> values;
    std::ifstream in(testpcap::Fixture(std::string("expected/") + kRecording + ".jsonl"));
    for (std::string line; std::getline(in, line);) {
        const auto j = json::parse(line);
        expected.emplace(j["writer_guid"], j["seq"]);
        values[{j["writer_guid"], j["seq"]}] = j["values"];
    }

    // Debug verbosity is needed because the drop records are counted at debug level.
    Velorin::FactoryConfiguration factory;
    factory.loggerConfiguration.verbosity = Velorin::debug;
    factory.loggerConfiguration.path = folder.string();
    Velorin::Tessalink::SetFactoryConfiguration(factory);
    // The same file is dissected once per thread count, with a fresh log recorder each time.
    for (const std::uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        testlog::LogRecorder log;
        const auto user = testrecord::DissectUserSamples(file.string(), threads);
        std::multiset<std::pair<std::string, std::int64_t>> delivered;
        for (const auto& sample : user) {
            const auto id = testrecord::WriterAndSequence(sample);
            delivered.insert(id);
            const auto it = values.find(id);
            // A sample missing from the expected file gets no value check, but it still stays in
            // `delivered`, so the equality below catches it.
            if (it == values.end()) continue;
            EXPECT_EQ(sample["SampleData"]["seq"], it->second["seq"]);
            EXPECT_EQ(sample["SampleData"]["keyval"], it->second["keyval"]);
        }
        // Crafted samples carry sequence numbers 900001 and up, so any of them that got through
        // would show up here as an extra entry.
        EXPECT_TRUE(delivered == expected) << delivered.size() << " samples delivered, " << expected.size()
                                           << " expected";
        for (const auto& h : hostile) {
            SCOPED_TRACE(h.name);
            EXPECT_GE(log.Count(h.log, Velorin::debug), 1u);
        }
        // Only the 2^31 count and the lying payload reach conversion; the other crafted frames are
        // dropped before sample conversion.
        EXPECT_EQ(log.Count(" Error converting buffer to sample. Discarding message.", Velorin::error), 2u);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
