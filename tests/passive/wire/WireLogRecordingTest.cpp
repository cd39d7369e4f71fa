// What the passive engine logs about the wire, on recordings dissected through the public interface:
// one unknown-vendor warning per sender however many messages it sends, and names from the wire
// that cannot forge log records.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/support/LogFiles.h"
#include "passive/support/FixtureRtps.h"
#include "passive/support/Frames.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/RecordDissection.h"
#include "passive/support/RtpsBuilder.h"

namespace {

using testframes::Bytes;

// The warning text up to the id; what follows it, the decimal id, ", GUID prefix" and the prefix,
// is compared with what tshark reports.
const std::string kVendorWarning = "Receieved an RTPS packet from an unknown RTPS vendor ID ";

// Runs the command through the shell and returns all it writes to standard output; when popen
// fails the pipe is null and the result is empty.
std::string Output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[65536];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    return out;
}

TEST(WireLog, EverySenderOfAnUnknownVendorIsWarnedAboutOnce) {
    if (!recordingtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // Cyclone and Fast DDS traffic, each recording twice: thousands of messages from a few senders.
    std::vector<testpcap::Frame> frames;
    // The same senders appear in both rounds, doubling the messages without adding senders.
    for (int round = 0; round < 2; ++round) {
        for (const char* name : {"cyclone-rich.pcap", "fastdds-basic.pcap", "ddsperf-keyedseq.pcap"}) {
            const auto more = testpcap::ReadFrames(testpcap::Fixture(name));
            frames.insert(frames.end(), more.begin(), more.end());
        }
    }
    const auto folder = testlog::MakeTempFolder();
    const auto file = folder / "vendors.pcap";
    testpcap::WriteFrames(file, frames);

    // tshark's senders: vendor id (the header's, the first of the frame) and GUID prefix.
    std::set<std::string> senders;
    std::size_t messages = 0;
    // One line per RTPS frame, the vendor id and the source GUID prefix separated by a tab;
    // standard error is dropped.
    std::istringstream lines(Output("tshark -r '" + file.string() +
                                 "' -Y rtps -T fields -e rtps.vendorId -e rtps.guidPrefix.src 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        // The vendor field can hold several comma-separated values for one frame; only the first
        // is parsed, as hex.
        const auto vendor = static_cast<std::uint16_t>(std::stoul(line.substr(0, line.find(',')), nullptr, 16));
        ++messages;
        // 0x0101 and 0x010A are named as Connext in the header tests and draw no warning.
        if (vendor == 0x0101 || vendor == 0x010A) continue;
        // Built in the warning's own form, the id in decimal, so the set compares directly with
        // the warned records.
        senders.insert(std::to_string(vendor) + ", GUID prefix " + line.substr(tab + 1));
    }
    ASSERT_GE(senders.size(), 4u);
    // At least 100 messages per sender on average, so a warning per message would show as far more
    // than one per sender.
    ASSERT_GE(messages, 100 * senders.size());

    testlog::LogRecorder log;
    EXPECT_FALSE(testrecord::DissectUserSamples(file.string(), 2).empty());
    std::multiset<std::string> warned;
    for (const auto& record : log.Records()) {
        if (record.message.starts_with(kVendorWarning)) {
            EXPECT_EQ(record.severity, Velorin::warning);
            warned.insert(record.message.substr(kVendorWarning.size()));
        }
    }
    // A multiset, so a sender warned about twice, or missed, fails the comparison.
    EXPECT_EQ(warned, std::multiset<std::string>(senders.begin(), senders.end()));
    std::filesystem::remove_all(folder);
}

// A CDR string parameter value (length with its terminating zero, the bytes, padding to 4).
Bytes StringValue(const std::string& text) {
    // For "ab": length 3, the bytes a and b, the zero, then one byte of padding, 8 bytes in all.
    testrtps::Writer w;
    w.U32(static_cast<std::uint32_t>(text.size() + 1));
    w.Raw(Bytes(text.begin(), text.end()));
    w.U8(0);
    while (w.bytes.size() % 4 != 0) w.U8(0);
    return w.bytes;
}

TEST(WireLog, ATypeOrTopicNameFromTheWireCannotForgeLogRecords) {
    // A line feed and a carriage return in the type name; the topic name has a line feed and the
    // literal four characters backslash, x, 0, a, which must not come out looking like an escaped
    // line feed.
    const std::string forgedType = "Q\n[FAKE] type\r";
    const std::string forgedTopic = "T\n[FAKE] topic\\x0a";
    // The Fast DDS writer and reader announcements, their topic and type names replaced.
    std::vector<testpcap::Frame> frames;
    const auto announcements = testrtps::DataSubmessages("fastdds-basic.pcap");
    for (const auto& frame : testpcap::ReadFrames(testpcap::Fixture("fastdds-basic.pcap"))) {
        // The DATA of a writer or reader announcement whose RTPS message bytes end this frame.
        const auto announcement = std::find_if(announcements.begin(), announcements.end(), [&](const auto& d) {
            const auto& bytes = *d.message->payload;
            const bool endpoint = d.header->writerId == 0x000003C2 || d.header->writerId == 0x000004C2;
            return endpoint && d.header->dataFlag && frame.bytes.size() >= bytes.size() &&
                   std::equal(bytes.begin(), bytes.end(), frame.bytes.end() - static_cast<std::ptrdiff_t>(bytes.size()));
        });
        if (announcement == announcements.end()) {
            frames.push_back(frame);
            continue;
        }
        const Bytes serialized = announcement->Serialized();
        ASSERT_EQ(serialized[1], 0x03) << "PL_CDR_LE";
        testrtps::Writer list;
        list.Raw(Bytes(serialized.begin(), serialized.begin() + 4));
        // Copies the parameter list entry by entry, id and length little-endian, swapping in the
        // forged values and recomputing each length, and stops once the 0x0001 parameter has been
        // written.
        for (std::size_t p = 4; p + 4 <= serialized.size();) {
            const std::uint16_t id = static_cast<std::uint16_t>(serialized[p] | serialized[p + 1] << 8);
            const std::uint16_t length = static_cast<std::uint16_t>(serialized[p + 2] | serialized[p + 3] << 8);
            Bytes value(serialized.begin() + static_cast<std::ptrdiff_t>(p + 4),
                        serialized.begin() + static_cast<std::ptrdiff_t>(p + 4 + length));
            if (id == 0x0005) value = StringValue(forgedTopic);
            if (id == 0x0007) value = StringValue(forgedType);
            list.U16(id);
            list.U16(static_cast<std::uint16_t>(value.size()));
            list.Raw(value);
            if (id == 0x0001) break;
            p += 4 + length;
        }
        // A new DATA with the announcement's reader, writer and sequence number; the other fields
        // keep the builder's defaults.
        testrtps::Data data;
        data.readerId = announcement->header->readerId;
        data.writerId = announcement->header->writerId;
        data.sequence = announcement->header->sequenceNumber;
        data.serialized = list.bytes;
        const auto& message = *announcement->message;
        // The original 20-byte RTPS header followed by the rebuilt DATA alone, so any other
        // sub-messages of that message are left out.
        Bytes rtps(message.payload->begin(), message.payload->begin() + RTPSMessageHeader::kSize);
        const Bytes sub = testrtps::DataSubmessage(data);
        rtps.insert(rtps.end(), sub.begin(), sub.end());
        testframes::Ipv4 ip;
        // Addresses are copied from the original frame and ports from the parsed message, so the
        // forged frame keeps the same endpoints.
        for (std::size_t i = 0; i < 4; ++i) {
            ip.source[i] = frame.bytes[testframes::kIpSource + i];
            ip.destination[i] = frame.bytes[testframes::kIpDestination + i];
        }
        testpcap::Frame forged = frame;
        forged.bytes = testframes::Frame(ip, testframes::Udp(rtps, -1, message.udpHeader->src_port,
                                                             message.udpHeader->dst_port));
        frames.push_back(forged);
    }
    const auto folder = testlog::MakeTempFolder();
    const auto file = folder / "forged.pcap";
    testpcap::WriteFrames(file, frames);

    testlog::LogRecorder log;
    std::vector<nlohmann::json> discovery;
    {
        recordingtest::RunningEngine running(1);
        running.engine.DissectRecordingFile(file.string(), true);
        discovery = running.listener.Discovery();
    }
    std::size_t naming = 0;
    for (const auto& record : log.Records()) {
        // No record may hold a raw line feed or carriage return.
        EXPECT_EQ(record.message.find_first_of("\n\r"), std::string::npos) << record.message;
        // The type name's line feed and carriage return appear escaped as \x0a and \x0d.
        naming += record.message.find("Q\\x0a[FAKE] type\\x0d") != std::string::npos;
        if (record.message.find("[FAKE] topic") != std::string::npos) {
            // The backslash is escaped too, as \x5c, so the topic's literal \x0a reads \x5cx0a and
            // cannot be mistaken for an escaped line feed.
            EXPECT_NE(record.message.find("T\\x0a[FAKE] topic\\x5cx0a"), std::string::npos) << record.message;
        }
    }
    EXPECT_GT(naming, 0u) << "the type name is logged, escaped";
    // The samples themselves carry the names as sent (a writer of an unknown type announces none).
    std::size_t announced = 0;
    for (const auto& sample : discovery) {
        // The discovery samples carry the names unescaped, exactly as forged.
        if (sample["SampleData"].value("type_name", "") == forgedType) {
            ++announced;
            EXPECT_EQ(sample["SampleData"]["topic_name"], forgedTopic);
        }
    }
    EXPECT_GT(announced, 0u);
    std::filesystem::remove_all(folder);
}

}  // namespace
