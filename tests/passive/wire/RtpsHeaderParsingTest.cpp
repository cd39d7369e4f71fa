// The RTPS message header, DATA and DATA_BATCH headers and the sub-message walk, on real traffic
// and on crafted bytes that lie about their lengths.

#include <array>
#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "passive/support/FixtureRtps.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/RtpsBuilder.h"
#include "passive/wire/UnknownVendors.h"

namespace {

using testrtps::Bytes;

// Twelve distinct bytes, so the prefix text and the hostId and instanceId words checked below show
// which bytes were taken and in which order.
const testrtps::Prefix kPrefix = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Each case parses one header with a fresh recorder and vendor set, then checks whether Init reads
// it, the vendor name it leaves and the one record it logs; read headers must also expose the
// position and identity fields taken from kPrefix.
TEST(RtpsMessageHeader, VersionVendorAndPingDecideWhetherAMessageIsRead) {
    struct Case {
        const char* name;
        Bytes message;
        bool read;
        std::string vendorName;
        const char* log;  // the record the case leaves, with its severity
        Velorin::LogSeverityLevel severity;
    };
    Bytes ping = testrtps::Header(0x0101);
    // Writes the eight characters from offset 8, where the GUID prefix begins after the 4-byte
    // magic, the version and the vendor id; the ping case still expects the Connext vendor name,
    // so the vendor is taken before the ping is recognised and the message dropped.
    std::copy_n("NDDSPING", 8, ping.begin() + 8);
    const std::string unknown = "VENDOR_ID_UNKNOWN (0x0000)";
    Bytes shortHeader = testrtps::Header();
    // Dropping the last byte leaves 19, one short of the 20-byte header, which the case expects to
    // be refused with a debug record naming that size.
    shortHeader.pop_back();
    // Only the two Connext cases and the Cyclone-labelled vendor 0x0110 are read; an unknown
    // vendor is still read, its name set to the unknown text, and warned about with its id in
    // decimal (0x0110 is 272).
    const std::vector<Case> cases = {
        {"version 1.0", testrtps::Header(0x0101, kPrefix, 1, 0), false, "",
         "Received an RTPS packet of version < 2. Discarding packet...", Velorin::warning},
        {"version 2.0 of Connext", testrtps::Header(0x0101, kPrefix, 2, 0), true,
         "Real-Time Innovations, Inc. - Connext DDS", nullptr, Velorin::warning},
        {"version 2.9 of Connext Micro", testrtps::Header(0x010A, kPrefix, 2, 9), true,
         "Real-Time Innovations, Inc. (RTI) - Connext DDS Micro", nullptr, Velorin::warning},
        {"Cyclone", testrtps::Header(0x0110), true, unknown,
         "Receieved an RTPS packet from an unknown RTPS vendor ID 272, GUID prefix 0102030405060708090a0b0c",
         Velorin::warning},
        {"ping", ping, false, "Real-Time Innovations, Inc. - Connext DDS",
         "Received an NDDSPING message. Discarding packet...", Velorin::info},
        {"19 bytes", shortHeader, false, "",
         "Discarding an RTPS message of 19 bytes, shorter than its header", Velorin::debug},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A recorder per case, so each count covers only the records of that case.
        testlog::LogRecorder log;
        RTPSMessageHeader header;
        UnknownVendors unknownVendors;
        EXPECT_EQ(header.Init(c.message, &unknownVendors), c.read);
        EXPECT_EQ(header.vendorName, c.vendorName);
        if (c.log) {
            EXPECT_EQ(log.Count(c.log, c.severity), 1u);
        } else {
            EXPECT_THAT(log.Messages(Velorin::info), testing::IsEmpty());
        }
        if (c.read) {
            // 20 is the header's size: 4 bytes of magic, 2 of version, 2 of vendor id and 12 of
            // GUID prefix.
            EXPECT_EQ(header.position, 20);
            EXPECT_EQ(header.GuidPrefixText(), "0102030405060708090a0b0c");
            // The first four prefix bytes 01 02 03 04 are read as one host-order word, which
            // little-endian x86 makes 0x04030201; the last four, 09 0a 0b 0c, give instanceId
            // 0x0c0b0a09.
            EXPECT_EQ(header.hostId, 0x04030201u);  // host order of x86
            EXPECT_EQ(header.instanceId, 0x0c0b0a09u);
            EXPECT_FALSE(header.hasTimestamp);
        } else {
            // Even the ping, whose message does carry a prefix field, must leave guidPrefix
            // value-initialised.
            EXPECT_EQ(header.guidPrefix, (std::array<std::uint8_t, 12>{})) << "no GUID taken from a dropped message";
        }
    }
}

// Every message of a sender of another vendor than Connext is unknown-vendor traffic: each sender
// (vendor id and GUID prefix) is warned about once, and the senders remembered are capped.
TEST(RtpsMessageHeader, AnUnknownVendorIsWarnedAboutOncePerSender) {
    // Puts n big-endian into the prefix's last two bytes, so sender 2 prints as ...0a0002 in the
    // warnings below.
    auto prefix = [](std::uint16_t n) {
        testrtps::Prefix p = kPrefix;
        p[10] = static_cast<std::uint8_t>(n >> 8);
        p[11] = static_cast<std::uint8_t>(n);
        return p;
    };
    testlog::LogRecorder log;
    UnknownVendors unknownVendors;
    RTPSMessageHeader header;
    // Cyclone and Fast DDS, two senders each, and Connext, ten messages per sender.
    for (int round = 0; round < 10; ++round) {
        // Ten rounds of three vendors times two senders make 60 messages; 0x0110 and 0x010F give
        // four unknown senders, so four warnings, while 0x0101 is named as Connext and never
        // warned about.
        for (const std::uint16_t vendor : {0x0110, 0x010F, 0x0101}) {
            for (const std::uint16_t sender : {1, 2}) {
                // A fresh header each time, so no field left from the previous message can affect
                // Init.
                header = RTPSMessageHeader();
                ASSERT_TRUE(header.Init(testrtps::Header(vendor, prefix(sender)), &unknownVendors));
                EXPECT_EQ(header.vendorName, vendor == 0x0101 ? "Real-Time Innovations, Inc. - Connext DDS"
                                                              : "VENDOR_ID_UNKNOWN (0x0000)");
            }
        }
    }
    // The same prefix under another vendor id is another sender.
    header = RTPSMessageHeader();
    // The same prefix bytes as sender 1 of 0x0110, but vendor 0x0112 (274) makes it a fifth sender
    // and a fifth warning.
    ASSERT_TRUE(header.Init(testrtps::Header(0x0112, prefix(1)), &unknownVendors));
    // The records come in first-seen order, each id printed in decimal: 0x0110 is 272, 0x010F is
    // 271.
    EXPECT_EQ(log.Messages(Velorin::warning),
              (std::vector<std::string>{
                  "Receieved an RTPS packet from an unknown RTPS vendor ID 272, GUID prefix 0102030405060708090a0001",
                  "Receieved an RTPS packet from an unknown RTPS vendor ID 272, GUID prefix 0102030405060708090a0002",
                  "Receieved an RTPS packet from an unknown RTPS vendor ID 271, GUID prefix 0102030405060708090a0001",
                  "Receieved an RTPS packet from an unknown RTPS vendor ID 271, GUID prefix 0102030405060708090a0002",
                  "Receieved an RTPS packet from an unknown RTPS vendor ID 274, GUID prefix 0102030405060708090a0001"}));

    // Senders beyond the cap are not remembered; one debug record says so.
    log.Clear();
    // Five senders are already in the set, so only kCapacity - 5 of these new 0x0111 senders fit;
    // the other 55 are neither remembered nor warned about, and all of them together yield a
    // single debug record.
    for (std::uint16_t n = 0; n < UnknownVendors::kCapacity + 50; ++n) {
        header = RTPSMessageHeader();
        ASSERT_TRUE(header.Init(testrtps::Header(0x0111, prefix(n)), &unknownVendors));
    }
    EXPECT_EQ(unknownVendors.Size(), UnknownVendors::kCapacity);
    EXPECT_EQ(log.Count("Receieved an RTPS packet from an unknown RTPS vendor ID 273", Velorin::warning),
              UnknownVendors::kCapacity - 5);
    EXPECT_EQ(log.Count("no more are", Velorin::debug), 1u);
    // Without a set to report to, parsing says nothing about the vendor.
    log.Clear();
    // Init is called with the vendor set left out.
    ASSERT_TRUE(RTPSMessageHeader().Init(testrtps::Header(0x0110)));
    EXPECT_THAT(log.Messages(Velorin::info), testing::IsEmpty());
}

// Each engine run has its own set: a sender warned about in one run is warned about in the next,
// also when the new set takes the old one's place in memory.
TEST(RtpsMessageHeader, EachRunWarnsAboutASenderAgain) {
    testlog::LogRecorder log;
    // Three runs of three messages from one 0x0110 sender must give one warning per run: three in
    // all, not one and not nine.
    for (int run = 0; run < 3; ++run) {
        // Declared inside the run loop, so each run's set is destroyed before the next one is
        // made.
        UnknownVendors unknownVendors;
        for (int message = 0; message < 3; ++message) {
            RTPSMessageHeader header;
            ASSERT_TRUE(header.Init(testrtps::Header(0x0110, kPrefix), &unknownVendors));
        }
    }
    EXPECT_EQ(log.Count("Receieved an RTPS packet from an unknown RTPS vendor ID 272", Velorin::warning), 3u);
}

TEST(RtpsDataHeader, BothByteOrdersReadTheSameFields) {
    // Encapsulation id 0x0001 written high byte first, two option bytes, then four data bytes: 8
    // serialized bytes in all.
    const Bytes serialized = {0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4};
    RTPSDataSubMessageHeader little, big;
    // The sequence number's high word is 5 and its low word 7, checked below both whole and split.
    testrtps::Data d{.little = true, .readerId = 0x000004c7, .writerId = 0x00012302, .sequence = (5ll << 32) + 7,
                     .octetsToInlineQos = 16, .inlineQos = std::nullopt, .serialized = serialized, .key = false};
    // The same fields are built once little-endian and once big-endian; every check in the loop
    // must hold for both.
    ASSERT_TRUE(little.Init(testrtps::DataSubmessage(d)));
    d.little = false;
    ASSERT_TRUE(big.Init(testrtps::DataSubmessage(d)));
    for (const RTPSDataSubMessageHeader* h : {&little, &big}) {
        EXPECT_EQ(h->sequenceNumber, (5ll << 32) + 7);
        EXPECT_EQ(h->sequenceNumberHigh, 5);
        EXPECT_EQ(h->sequenceNumberLow, 7u);
        EXPECT_EQ(h->octetsToInlineQos, 16);
        EXPECT_EQ(h->readerId, 0x000004c7u);
        EXPECT_EQ(h->readerIdText, "000004c7");
        // The kind is the id's last byte: 0x000004c7 gives 0xc7.
        EXPECT_EQ(h->readerKind, 0xc7);
        EXPECT_EQ(h->writerIdText, "00012302");
        EXPECT_EQ(h->writerKind, 0x02);
        EXPECT_TRUE(h->dataFlag);
        EXPECT_FALSE(h->inlineQosFlag);
        // The fixed fields end at 24: the 4-byte sub-message header, 2 bytes of extra flags, 2 of
        // octetsToInlineQos, 4 each of reader and writer id and 8 of sequence number.
        EXPECT_EQ(h->dataOffset, 24);
        // octetsToNextHeader counts from after the 4-byte sub-message header, so subtracting the
        // 20 bytes of fixed fields that follow it leaves the 8 serialized bytes.
        EXPECT_EQ(h->payloadLength, h->octetsToNextHeader - 20);
        EXPECT_EQ(h->payloadLength, 8);
        EXPECT_EQ(h->encapsulationId, 1);
        // The payload's byte order comes from its encapsulation id, not from the sub-message flag,
        // so it is little-endian in both parses.
        EXPECT_FALSE(h->payloadBigEndian);
    }
    EXPECT_FALSE(little.bigEndian);
    EXPECT_TRUE(big.bigEndian);
}

TEST(RtpsDataHeader, InlineQosAndEncapsulationPlaceTheData) {
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little);
        testrtps::Data d;
        d.little = little;
        // Values of 4 and 16 bytes, each behind a 4-byte parameter id and length.
        d.inlineQos = std::vector<testrtps::Parameter>{{0x0071, Bytes(4, 1)}, {0x0070, Bytes(16, 2)}};
        // Encapsulation id 0x0000, which the table below expects to give a big-endian payload.
        d.serialized = Bytes{0x00, 0x00, 0x00, 0x00, 9, 9, 9, 9};
        RTPSDataSubMessageHeader h;
        ASSERT_TRUE(h.Init(testrtps::DataSubmessage(d)));
        EXPECT_TRUE(h.inlineQosFlag);
        // 24 + two parameters (8 and 20 bytes) + the sentinel's 4.
        EXPECT_EQ(h.dataOffset, 24 + 8 + 20 + 4);
        // The length counts from dataOffset, so the inline QoS are not part of it: 4 bytes of
        // encapsulation header and 4 data bytes.
        EXPECT_EQ(h.payloadLength, 8);
    }
    for (const auto& [id, bigEndian] : std::vector<std::pair<std::uint16_t, bool>>{
             {0x0000, true}, {0x0001, false}, {0x0002, true}, {0x0003, false}, {0x0007, false}, {0x0009, false},
             {0x000b, false}, {0x0010, true}}) {
        testrtps::Data d;
        // The id goes high byte first into the first two serialized bytes, whatever the
        // sub-message's byte order: 0x0010 becomes 00 10.
        d.serialized = Bytes{static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0, 0};
        RTPSDataSubMessageHeader h;
        ASSERT_TRUE(h.Init(testrtps::DataSubmessage(d)));
        EXPECT_EQ(h.payloadBigEndian, bigEndian) << id;
    }
}

TEST(RtpsDataBatchHeader, FieldsAndTheSampleInfoList) {
    testrtps::Batch b;
    b.batchSequence = (1ll << 32) + 3;
    b.firstSampleSequence = 40;
    // Two samples, with 8 and 4 bytes of data, both with flags 0x08.
    b.samples = {{0x08, Bytes(8, 1), std::nullopt, std::nullopt}, {0x08, Bytes(4, 2), std::nullopt, std::nullopt}};
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little);
        b.little = little;
        RTPSDataBatchSubMessageHeader h;
        const Bytes sub = testrtps::BatchSubmessage(b);
        ASSERT_TRUE(h.Init(sub));
        EXPECT_EQ(h.batchSequenceNumber, (1ll << 32) + 3);
        EXPECT_EQ(h.firstSampleSequenceNumber, 40);
        EXPECT_EQ(h.batchSampleCount, 2u);
        // The last sample's sequence number is the first plus the count minus one, so with two
        // samples the offset is 1.
        EXPECT_EQ(h.offsetToLastSampleSN, 1u);
        // 44 is the 24 bytes of DATA-style fields plus 8 for the first sample's sequence number
        // and 12 for three 4-byte fields; the hostile-input test holds dataOffset plus
        // sampleInfoListLength within the sub-message.
        EXPECT_EQ(h.dataOffset, 44);
        // Two sample-info entries of 8 bytes each.
        EXPECT_EQ(h.sampleInfoListLength, 16u);
        EXPECT_EQ(h.encapsulationId, 1);
        // 4 bytes of encapsulation header and the 8 + 4 bytes of the two samples.
        EXPECT_EQ(h.payloadLength, 4 + 12);
        EXPECT_EQ(h.writerIdText, "00000102");
    }
}

// Sub-messages that lie about their lengths: nothing is read past them and the walk ends.
TEST(RtpsHostileInput, LengthsThatLieAreRefused) {
    const Bytes data = testrtps::DataSubmessage({});
    // Writes octetsToNextHeader, bytes 2 and 3, low byte first, matching the little-endian
    // sub-message that the default Data builds.
    auto withLength = [](Bytes sub, std::uint16_t length) {
        sub[2] = static_cast<std::uint8_t>(length);
        sub[3] = static_cast<std::uint8_t>(length >> 8);
        return sub;
    };
    struct Walk {
        const char* name;
        Bytes message;
        std::vector<std::size_t> ends;  // where each sub-message the walk yields ends
    };
    // A heartbeat kind with 28 bytes of body is 32 bytes, so after the 20-byte message header it
    // ends at 52.
    const Bytes heartbeat = testrtps::Submessage(0x07, 0x01, Bytes(28, 0));
    // INFO_TS with no body: a 4-byte sub-message.
    const Bytes infoTsInvalidate = testrtps::Submessage(0x09, 0x03, {});
    // A walk that meets a length running past the message, or a header cut short, yields nothing
    // more; a DATA of length 0 takes the rest of the message and swallows the heartbeat after it,
    // while an INFO_TS of length 0 is its 4 header bytes, 20 + 4 = 24, so the heartbeat then ends
    // at 56.
    const std::vector<Walk> walks = {
        {"two sub-messages", testrtps::Message({heartbeat, data}), {52, 52 + data.size()}},
        {"length past the end", testrtps::Message({heartbeat, withLength(data, 0xFFFF)}), {52}},
        {"length one past the end",
         testrtps::Message({heartbeat, withLength(data, static_cast<std::uint16_t>(data.size() - 3))}), {52}},
        {"truncated sub-message header", testrtps::Message({heartbeat, Bytes{0x15, 0x01}}), {52}},
        {"zero length DATA reaches the end", testrtps::Message({withLength(data, 0), heartbeat}),
         {20 + data.size() + heartbeat.size()}},
        {"zero length INFO_TS is 4 bytes", testrtps::Message({infoTsInvalidate, heartbeat}), {24, 56}},
    };
    for (const auto& w : walks) {
        SCOPED_TRACE(w.name);
        std::vector<std::size_t> ends;
        std::size_t position = RTPSMessageHeader::kSize;
        while (const auto sub = rtps::NextSubmessage(w.message, position)) {
            // Each sub-message must end past where the walk stood, so the walk always advances and
            // cannot loop on a zero length.
            ASSERT_GT(sub->End(), position);
            ends.push_back(position = sub->End());
        }
        EXPECT_EQ(ends, w.ends);
    }

    testrtps::Data qos;
    qos.inlineQos = std::vector<testrtps::Parameter>{{0x0070, Bytes(16, 2)}};
    qos.serialized = Bytes{0, 1, 0, 0, 1, 2, 3, 4};
    Bytes qosPastEnd = testrtps::DataSubmessage(qos);
    // Byte 26 is the low byte of the first parameter's length, right after its 2-byte id at 24;
    // 0x00F0 is 240 bytes against the 16 that follow.
    qosPastEnd[24 + 2] = 0xF0;  // parameter length 0x00F0 (little-endian) runs past the sub-message
    Bytes noSentinel = testrtps::DataSubmessage(qos);
    // 24 + 20 keeps the fixed fields and the one 4 + 16 byte parameter, dropping the sentinel and
    // the serialized data.
    noSentinel.resize(24 + 20);  // the list stops before its sentinel
    // The new size, 44, less the 4-byte sub-message header fits in the low byte alone.
    noSentinel[2] = static_cast<std::uint8_t>(noSentinel.size() - 4);
    testrtps::Data noRoom;
    // Two bytes, fewer than the 4-byte encapsulation header.
    noRoom.serialized = Bytes{0, 1};
    testrtps::Batch batch;
    batch.samples = {{0x08, Bytes(8, 1), std::nullopt, std::nullopt}};
    // In 32-bit arithmetic the sum with the 44-byte dataOffset wraps to 28; the header must still
    // be refused.
    batch.statedInfoListLength = 0xFFFFFFF0u;
    testrtps::Batch batchQos = {};
    batchQos.inlineQos = std::vector<testrtps::Parameter>{{0x0070, Bytes(16, 2)}};
    Bytes batchQosPastEnd = testrtps::BatchSubmessage(batchQos);
    // Bytes 42 and 43 are the length of the inline QoS parameter that starts at 40, set to 0xFFFF.
    batchQosPastEnd[40 + 2] = 0xFF;
    batchQosPastEnd[40 + 3] = 0xFF;

    const std::vector<std::pair<const char*, Bytes>> refusedData = {
        {"DATA shorter than its fixed fields", Bytes(data.begin(), data.begin() + 20)},
        {"inline QoS parameter past the end", qosPastEnd},
        {"inline QoS without sentinel", noSentinel},
        {"no room for the encapsulation header", testrtps::DataSubmessage(noRoom)},
    };
    for (const auto& [name, sub] : refusedData) {
        SCOPED_TRACE(name);
        RTPSDataSubMessageHeader h;
        EXPECT_FALSE(h.Init(sub));
    }
    Bytes shortBatch = testrtps::BatchSubmessage({});
    // 36 bytes, eight short of the 44 bytes of fixed batch fields.
    shortBatch.resize(36);
    const std::vector<std::pair<const char*, Bytes>> refusedBatches = {
        {"DATA_BATCH shorter than its fixed fields", shortBatch},
        {"sample-info list length near 2^32", testrtps::BatchSubmessage(batch)},
        {"batch inline QoS past the end", batchQosPastEnd},
    };
    for (const auto& [name, sub] : refusedBatches) {
        SCOPED_TRACE(name);
        RTPSDataBatchSubMessageHeader h;
        EXPECT_FALSE(h.Init(sub));
    }
}

// Reads one JSON object per line and keeps each writer GUID with its sequence number; a multiset,
// so repeats count, and a fixture that cannot be opened yields an empty set.
std::multiset<std::pair<std::string, std::int64_t>> ExpectedUserData(const std::string& name) {
    std::multiset<std::pair<std::string, std::int64_t>> expected;
    std::ifstream in(testpcap::Fixture("expected/" + name + ".jsonl"));
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line);
        expected.emplace(j.at("writer_guid").get<std::string>(), j.at("seq").get<std::int64_t>());
    }
    return expected;
}

// Real traffic: every DATA sub-message of the recordings is found and parsed, and the user DATA
// carry exactly the writer GUIDs and sequence numbers that the recordings' expected values list.
TEST(RtpsDataHeader, RecordingsParseToTheirExpectedWritersAndSequenceNumbers) {
    for (const std::string name : {"cyclone-rich", "ddsperf-keyedseq", "fastdds-basic", "ipv4-fragments"}) {
        SCOPED_TRACE(name);
        std::ifstream countsFile(testpcap::Fixture("expected/" + name + ".counts.json"));
        const auto counts = nlohmann::json::parse(countsFile);
        std::size_t expectedData = 0;
        // The counts file splits DATA sub-messages by kind; the total over all kinds is what the
        // walk must find.
        for (const auto& [kind, count] : counts.at("data_submessages").items()) expectedData += count.get<std::size_t>();

        std::size_t unparsed = 0;
        const auto found = testrtps::DataSubmessages(name + ".pcap", &unparsed);
        EXPECT_EQ(unparsed, 0u);
        EXPECT_EQ(found.size(), expectedData);
        std::multiset<std::pair<std::string, std::int64_t>> user;
        for (const auto& d : found) {
            // Only samples of user writers are matched against the expected list; the other DATA
            // are counted above but not matched.
            if (!testrtps::IsUserWriter(*d.header)) continue;
            user.emplace(d.WriterGuid(), d.header->sequenceNumber);
            if (d.header->dataFlag) {
                const auto serialized = d.Serialized();
                ASSERT_GE(serialized.size(), 4u);
                // The first two serialized bytes are the encapsulation id, high byte first, so
                // they must agree with the parsed id.
                EXPECT_EQ(serialized[0], d.header->encapsulationId >> 8);
                EXPECT_EQ(serialized[1], d.header->encapsulationId & 0xFF);
            }
        }
        EXPECT_EQ(user, ExpectedUserData(name));
    }
}

// Every prefix of every RTPS message of a recording: the walk and the parsers stay inside.
TEST(RtpsHostileInput, TruncatedMessagesAreNeverReadPastTheirEnd) {
    std::size_t messages = 0;
    std::shared_ptr<RTPSMessage> previous;
    for (const auto& d : testrtps::DataSubmessages("cyclone-rich.pcap")) {
        // Several DATA share one message and come one after another, so comparing with the
        // previous pointer visits each message once.
        if (d.message == previous) continue;
        previous = d.message;
        ++messages;
        const ByteVector& whole = *d.message->payload;
        // Sizes from 0 up to and including the whole, so every truncation point and the intact
        // message are tried.
        for (std::size_t size = 0; size <= whole.size(); ++size) {
            // A copy of exactly `size` bytes, so that the sanitizers see any read past it.
            const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            RTPSMessageHeader header;
            // Prefixes under 20 bytes fail here and are skipped.
            if (!header.Init(prefix)) continue;
            std::size_t position = RTPSMessageHeader::kSize;
            while (const auto sub = rtps::NextSubmessage(prefix, position)) {
                position = sub->End();
                RTPSDataSubMessageHeader data;
                RTPSDataBatchSubMessageHeader batch;
                // Only DATA kinds go to the DATA parser; the batch parser below is handed every
                // sub-message and must refuse it or stay within it.
                if (sub->kind == rtps::kData && data.Init(sub->bytes)) {
                    // sub->offset places the sub-message within the message, so this bounds the
                    // payload against the prefix itself.
                    EXPECT_LE(sub->offset + data.dataOffset + data.payloadLength, prefix.size());
                }
                if (batch.Init(sub->bytes)) {
                    // Widened to size_t so that a huge stated list length cannot wrap the sum.
                    EXPECT_LE(std::size_t{batch.dataOffset} + batch.sampleInfoListLength, sub->bytes.size());
                }
            }
        }
    }
    // More than ten distinct messages, so the loop cannot pass by seeing none.
    EXPECT_GT(messages, 10u);
}

}  // namespace
