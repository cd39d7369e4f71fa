// One captured frame in, one RTPS message or a logged drop out.

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "passive/support/Frames.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/PcapFiles.h"
#include "passive/wire/FramePipeline.h"

namespace {

using testframes::Bytes;

// Fills the payload with 0xAB and overwrites only its first min(4, size) bytes with the RTPS
// magic. Size 12 gives "RTPS" plus eight filler bytes. Size 2 gives only "RT", so the terminating
// null of `magic` is never copied.
Bytes RtpsPayload(std::size_t size) {
    Bytes b(size, 0xAB);
    const char magic[] = "RTPS";
    std::copy(magic, magic + std::min<std::size_t>(4, size), b.begin());
    return b;
}

// `deferred`: as a recording's capture does, the frame is only copied and parsed later.
std::shared_ptr<RTPSMessage> Feed(FramePipeline& pipeline, const Bytes& frame, bool deferred = false) {
    // Each frame gets fresh records. Their captured and wire lengths are both set to the frame
    // size, so every frame counts as captured whole, and the test frames carry no capture
    // timestamp.
    auto records = std::make_shared<FrameRecords>();
    records->packet.caplen = records->packet.len = static_cast<std::uint32_t>(frame.size());
    if (!deferred) return pipeline.Process(frame, records);
    // On the deferred path the frame goes in now and is parsed only when Parsed is called, after
    // the test has released its own records.
    auto message = pipeline.ProcessOrDefer(frame, records);
    // Releasing the test's handle first shows that parsing later works without the caller still
    // holding the frame's records, as when the capture has already let go.
    records.reset();
    // Parsed yields the same shape of result as Process: a message or null. That lets one set of
    // expectations cover both paths.
    return FramePipeline::Parsed(std::move(message));
}

// One row of the table. A zero expected payload means the frame must be dropped, and expectedLog
// then names the single debug record it leaves.
struct FrameCase {
    const char* name;
    Bytes frame;
    std::size_t expectedPayload;  // 0: dropped
    const char* expectedLog;      // the drop's record (debug)
};

TEST(FramePipeline, FramesAreTakenOrDroppedWithARecord) {
    testframes::Ipv4 plain;
    testframes::Ipv4 withOptions;
    // Eight bytes of options make the IPv4 header 28 bytes. The UDP header then starts 8 bytes
    // later than in `plain`, and the pipeline has to find it from the header length.
    withOptions.options = Bytes(8, 0x01);
    testframes::Ipv4 igmp;
    // Protocol 2 is IGMP rather than UDP (17), so the frame must be refused as non-UDP.
    // Identification 77 has to show up in the drop record.
    igmp.protocol = 2;
    igmp.identification = 77;
    Bytes ipv6 = testframes::Frame(plain, testframes::Udp(RtpsPayload(40)));
    // Byte 14 is the first IPv4 byte after the 14-byte Ethernet header. Setting it to 0x65 makes
    // the version 6 and leaves the rest of the frame as built.
    ipv6[14] = 0x65;
    Bytes shortHeader = testframes::Frame(plain, testframes::Udp(RtpsPayload(40)));
    // 0x44 keeps version 4 but declares 4 header words, i.e. 16 bytes. That is below the 20-byte
    // minimum.
    shortHeader[14] = 0x44;
    Bytes headerPastEnd = testframes::Frame(plain, {});
    headerPastEnd[14] = 0x4F;  // 60 bytes of header, 20 captured

    // The two boundary rows bracket the smallest accepted datagram. A 12-byte payload gives UDP
    // length 20 and is taken. An 11-byte payload gives UDP length 19 and is dropped. In the last
    // UDP row a declared length of 200 exceeds the 48 bytes actually present (40 payload + 8
    // header).
    const std::vector<FrameCase> cases = {
        {"rtps datagram", testframes::Frame(plain, testframes::Udp(RtpsPayload(40))), 40, nullptr},
        {"smallest rtps datagram", testframes::Frame(plain, testframes::Udp(RtpsPayload(12))), 12, nullptr},
        {"udp length 19", testframes::Frame(plain, testframes::Udp(RtpsPayload(11))), 0,
         "Discard non-RTPS Message from 10.0.0.1"},
        {"no rtps magic", testframes::Frame(plain, testframes::Udp(Bytes(30, 0x11))), 0,
         "Discarding a non-RTPS Message from 10.0.0.1"},
        {"ip options move the udp header", testframes::Frame(withOptions, testframes::Udp(RtpsPayload(24))), 24,
         nullptr},
        {"not udp", testframes::Frame(igmp, Bytes(8, 0)), 0, "Discarding non-UDP Message from 10.0.0.1 ip.id #77"},
        {"ipv6", ipv6, 0, "not IPv4 (version 6"},
        {"ipv4 header below 20 bytes", shortHeader, 0, "not IPv4 (version 4, header length 16)"},
        {"ipv4 header past the capture", headerPastEnd, 0, "the IPv4 header runs past them"},
        {"udp length past the capture", testframes::Frame(plain, testframes::Udp(RtpsPayload(40), 200)), 0,
         "whose length 200 passes the 48 bytes captured"},
        {"no room for ipv4", Bytes(20, 0), 0, "no room for an IPv4 header"},
    };
    // Every row runs twice, parsed at once and parsed later. Both must give the same message or
    // the same single drop record.
    for (const bool deferred : {false, true}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (deferred ? ", parsed later" : ""));
        // A fresh recorder and pipeline per run keep log counts and any state held by the pipeline
        // from leaking between rows.
        testlog::LogRecorder log;
        FramePipeline pipeline;
        const auto message = Feed(pipeline, c.frame, deferred);
        if (c.expectedPayload == 0) {
            EXPECT_EQ(message, nullptr);
            EXPECT_EQ(log.Count(c.expectedLog, Velorin::debug), 1u);
            continue;
        }
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->payload->size(), c.expectedPayload);
        // The payload is exactly the UDP length minus the 8-byte UDP header. Nothing captured
        // beyond the datagram is handed on.
        EXPECT_EQ(message->payload->size(), message->udpHeader->length - 8u);
        EXPECT_EQ(message->udpHeader->src_port, 7400);
        EXPECT_EQ(message->ipHeader->src_ip, "10.0.0.1");
        EXPECT_EQ(message->ipHeader->dst_ip, "10.0.0.2");
        // The enqueue record reports the UDP length, which is the payload plus 8. The 40-byte row
        // must log size 48.
        EXPECT_EQ(log.Count("Enqueuing a UDP RTPS Message from 10.0.0.1:7400 ip.id #1 of size (bytes) " +
                            std::to_string(c.expectedPayload + 8)),
                  1u);
    }
    }
}

// A frame's records share one allocation: whichever of them is held last (the router and the
// workers keep some after the capture let go) stays readable, the frame goes with it, and each
// record is destroyed once.
TEST(FramePipeline, AFrameLivesUntilItsLastRecordGoes) {
    using Message = std::shared_ptr<RTPSMessage>;
    // Each holds one record and reads it.
    const std::vector<std::pair<const char*, std::function<std::function<bool()>(const Message&)>>> lastHeld = {
        {"message", [](const Message& m) { return [m] { return m->packetHeader->ts_sec == 1234u; }; }},
        {"packet header", [](const Message& m) { return [p = m->packetHeader] { return p->ts_sec == 1234u; }; }},
        {"ip header", [](const Message& m) { return [p = m->ipHeader] { return p->src_ip == "10.0.0.1"; }; }},
        {"udp header", [](const Message& m) { return [p = m->udpHeader] { return p->src_port == 7400; }; }},
        {"payload", [](const Message& m) { return [p = m->payload] { return p->size() == 40u && p->at(0) == 'R'; }; }},
    };
    // One whole frame with a 40-byte RTPS payload is reused for every choice of which record
    // outlives the rest.
    const Bytes frame = testframes::Frame(testframes::Ipv4{}, testframes::Udp(RtpsPayload(40)));
    for (const auto& [name, keep] : lastHeld) {
        SCOPED_TRACE(name);
        testlog::LogRecorder log;
        FramePipeline pipeline;
        auto records = std::make_shared<FrameRecords>();
        records->packet.ts_sec = 1234;
        // The weak pointer shows exactly when the shared FrameRecords allocation is freed, without
        // keeping it alive itself.
        const std::weak_ptr<FrameRecords> watched = records;
        Message message = pipeline.Process(frame, records);
        ASSERT_NE(message, nullptr);
        std::function<bool()> read = keep(message);
        // A second message handle checks that releasing one handle does not destroy a message
        // still held elsewhere.
        Message copy = message;
        // From here on the test holds no handle on the records directly. Only the copied message
        // and the reader's captured record remain.
        records.reset();
        message.reset();
        EXPECT_EQ(copy->ipHeader->dst_ip, "10.0.0.2");
        EXPECT_EQ(log.Count("RTPSMessage::~RTPSMessage"), 0u) << "destroyed with its last handle only";
        copy.reset();
        // With every message handle gone, the single record captured by the reader must still keep
        // the whole allocation alive, even when that record is just the payload or one header.
        ASSERT_FALSE(watched.expired());
        EXPECT_TRUE(read());
        // The packet header's destructor has not run yet, even when the reader holds some other
        // record.
        EXPECT_EQ(log.Count("PacketHeader::~PacketHeader"), 0u);
        read = nullptr;
        // Dropping the reader releases the last record. The allocation must go with it.
        EXPECT_TRUE(watched.expired());
        // However the records were released, each of the four destructors runs exactly once.
        for (const char* record : {"RTPSMessage::~RTPSMessage", "UDPHeader::~UDPHeader", "IPHeader::~IPHeader",
                                   "PacketHeader::~PacketHeader"}) {
            EXPECT_EQ(log.Count(record), 1u) << record;
        }
    }
}

// Every RTPS datagram of the recordings comes out, as many as tshark shows, fragments joined;
// the IGMP reports and Cyclone's 1-byte wake-up datagrams do not. A frame parsed later gives the
// same message as one parsed at once.
TEST(FramePipeline, RecordingsYieldEveryRtpsDatagram) {
    for (const auto& [name, rtpsDatagrams] : testpcap::kRtpsDatagramsPerRecording) {
        SCOPED_TRACE(name);
        testlog::LogRecorder log;
        FramePipeline pipeline;
        // A second pipeline reassembles on its own. Each pipeline therefore sees every fragment,
        // and both can join the same datagrams.
        FramePipeline deferring;
        std::size_t messages = 0;
        for (const auto& frame : testpcap::ReadFrames(testpcap::Fixture(name))) {
            const auto message = Feed(pipeline, frame.bytes);
            const auto later = Feed(deferring, frame.bytes, true);
            // Both paths must agree frame by frame on whether a message comes out, not just in the
            // total.
            ASSERT_EQ(message == nullptr, later == nullptr);
            if (!message) continue;
            ++messages;
            EXPECT_EQ(message->payload->size(), message->udpHeader->length - 8u);
            EXPECT_EQ(*later->payload, *message->payload);
            EXPECT_EQ(later->ipHeader->src_ip, message->ipHeader->src_ip);
            EXPECT_EQ(later->ipHeader->identification, message->ipHeader->identification);
            EXPECT_EQ(later->udpHeader->dst_port, message->udpHeader->dst_port);
            EXPECT_EQ(later->packetHeader->caplen, message->packetHeader->caplen);
        }
        EXPECT_EQ(messages, rtpsDatagrams);
        // A recording holding only well-formed traffic must pass without a single warning,
        // including from reassembly.
        EXPECT_THAT(log.Messages(Velorin::warning), testing::IsEmpty());
    }
}

// Every prefix of real frames: nothing is read beyond the captured bytes (checked under the
// sanitizers), and only a frame holding the whole UDP datagram gives a message.
TEST(FramePipeline, TruncatedFramesAreNeverReadPastTheirEnd) {
    const auto frames = testpcap::ReadFrames(testpcap::Fixture("fastdds-basic.pcap"));
    std::size_t checked = 0;
    // Looks at the first six frames that give a message. The reference pipeline is fresh for each
    // frame, so a lone fragment never completes and fragmented datagrams are skipped.
    for (std::size_t f = 0; f < frames.size() && checked < 6; ++f) {
        FramePipeline reference;
        const auto whole = Feed(reference, frames[f].bytes);
        if (!whole) continue;
        ++checked;
        // The needed size counts the 14-byte Ethernet header, a 20-byte IPv4 header and the UDP
        // length. For UDP length 100 that is 134 bytes.
        const std::size_t needed = 14 + 20 + whole->udpHeader->length;
        // Tries every prefix shorter than the whole frame. Continuing the example, prefixes of 134
        // bytes or more must give a message and shorter ones none.
        for (std::size_t size = 0; size < frames[f].bytes.size(); ++size) {
            const Bytes prefix(frames[f].bytes.begin(), frames[f].bytes.begin() + static_cast<std::ptrdiff_t>(size));
            for (const bool deferred : {false, true}) {
                FramePipeline pipeline;
                // A fresh pipeline per prefix and per path, so nothing left by an earlier prefix
                // can complete a later one.
                EXPECT_EQ(Feed(pipeline, prefix, deferred) != nullptr, size >= needed) << size << " " << deferred;
            }
        }
    }
    // Checks that the recording really has six such frames, so the prefix loop did run.
    EXPECT_EQ(checked, 6u);
}

}  // namespace
