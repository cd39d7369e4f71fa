// Recordings of two senders whose fragmented datagrams interleave, arrive out of order and twice,
// or share the capture with datagrams that never complete, built from the fragmented Fast DDS
// recording and dissected through the public interface: every sample of both senders comes out
// with its values, and the reassembly bounds warn once per kind.

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/support/LogFiles.h"
#include "passive/support/FixtureRtps.h"
#include "passive/support/Frames.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/PcapFiles.h"
#include "passive/support/RecordDissection.h"

namespace {

using testframes::Bytes;
using testpcap::Frame;
using testrecord::json;
using Unit = std::vector<Frame>;  // one unfragmented frame, or the fragments of one datagram

bool IsFragment(const Bytes& b) { return testframes::MoreFragments(b) || testframes::FragmentOffset(b) != 0; }
bool IsUdp(const Bytes& b) { return b.size() >= 34 && b[23] == 17; }

std::vector<Unit> Units(const std::vector<Frame>& frames) {
    std::vector<Unit> units;
    for (const auto& f : frames) {
        const bool joins = !units.empty() && IsFragment(f.bytes) && IsFragment(units.back().front().bytes) &&
                           testframes::Identification(units.back().front().bytes) == testframes::Identification(f.bytes);
        if (joins) {
            units.back().push_back(f);
        } else {
            units.push_back({f});
        }
    }
    return units;
}

// The recording as sent by a second host: another source address and another GUID prefix.
std::vector<Frame> SecondSender(const std::vector<Frame>& frames) {
    std::vector<Frame> out;
    for (Frame f : frames) {
        if (!IsUdp(f.bytes)) continue;
        testframes::SetSource(f.bytes, 2);
        const std::size_t rtps = 14 + (f.bytes[14] & 0x0Fu) * 4u + 8;
        if (testframes::FragmentOffset(f.bytes) == 0 && f.bytes.size() >= rtps + 20) f.bytes[rtps + 19] ^= 0x5A;
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<Frame> Flatten(const std::vector<Unit>& units) {
    std::vector<Frame> out;
    for (const auto& u : units) out.insert(out.end(), u.begin(), u.end());
    return out;
}

std::vector<Frame> Alternate(const std::vector<Frame>& a, const std::vector<Frame>& b) {
    std::vector<Frame> out;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) out.push_back(a[i]);
        if (i < b.size()) out.push_back(b[i]);
    }
    return out;
}

// A fragment of `model` relabelled as part of a datagram of 127.0.0.3 that never completes.
Frame Junk(const Frame& model, std::uint16_t id, std::uint16_t offset, std::uint32_t seconds) {
    Frame f = model;
    f.seconds = seconds;
    testframes::SetSource(f.bytes, 3);
    testframes::SetIdentification(f.bytes, id);
    testframes::SetFragmentOffset(f.bytes, offset);
    f.bytes[20] |= 0x20;  // more fragments follow: none does
    return f;
}

std::map<std::int64_t, json> ValuesBySequence(const std::vector<json>& samples, const std::string& writer) {
    std::map<std::int64_t, json> out;
    for (const auto& s : samples) {
        const auto [guid, sequence] = testrecord::WriterAndSequence(s);
        if (guid == writer) {
            EXPECT_TRUE(out.emplace(sequence, s["SampleData"]).second) << "#" << sequence << " twice";
        }
    }
    return out;
}

TEST(FragmentedRecording, EverySampleOfTwoSendersSurvivesInterleavingReorderingDuplicatesAndEvictions) {
    const auto original = testpcap::ReadFrames(testpcap::Fixture("ipv4-fragments.pcap"));
    const auto units = Units(original);
    const auto reference = testrecord::DissectUserSamples(testpcap::Fixture("ipv4-fragments.pcap").string(), 1);
    ASSERT_EQ(reference.size(), 6u);
    const std::string writerA = testrecord::WriterAndSequence(reference.front()).first;
    std::string writerB = writerA;
    {
        const std::string byte = writerA.substr(22, 2);
        char flipped[3];
        std::snprintf(flipped, sizeof flipped, "%02x", std::stoi(byte, nullptr, 16) ^ 0x5A);
        writerB.replace(22, 2, flipped);
    }
    const auto expected = ValuesBySequence(reference, writerA);

    const std::vector<Frame> second = SecondSender(original);
    auto reordered = units;
    for (auto& u : reordered) std::reverse(u.begin(), u.end());
    auto doubled = Units(second);
    for (auto& u : doubled) {
        if (u.size() < 2) continue;
        Unit repeated = {u[1], u[0], u[1], u[0], u[1]};
        repeated.insert(repeated.end(), u.begin() + 2, u.end());
        u = repeated;
    }
    std::size_t fragmentedDatagrams = 0;
    for (const auto& u : units) fragmentedDatagrams += u.size() > 1;
    ASSERT_EQ(fragmentedDatagrams, 6u);

    // Ahead of the traffic: a datagram too old by the time the next fragment comes; 1,100 datagrams
    // begun (more than the 1,024 held), 80 of them given 43 more fragments each (more than the 4 MiB
    // held), all too old once the traffic comes; and one that is still waiting when the capture ends.
    const auto firstFragmented = std::find_if(units.begin(), units.end(), [](const Unit& u) { return u.size() > 1; });
    ASSERT_NE(firstFragmented, units.end());
    const Frame model = firstFragmented->front();
    const std::size_t fragmentPayload = model.bytes.size() - 34;
    const std::uint32_t start = original.front().seconds;
    std::vector<Frame> junk = {Junk(model, 1, 0, start - 100)};
    for (std::uint16_t id = 2; id < 1102; ++id) junk.push_back(Junk(model, id, 0, start - 40));
    for (std::uint16_t id = 2; id < 82; ++id) {
        for (std::size_t k = 1; k < 44; ++k) {
            junk.push_back(Junk(model, id, static_cast<std::uint16_t>(k * fragmentPayload), start - 40));
        }
    }
    junk.push_back(Junk(model, 1200, 0, start));
    std::vector<Frame> crowded = junk;
    const auto both = Alternate(original, second);
    crowded.insert(crowded.end(), both.begin(), both.end());

    const struct {
        const char* name;
        std::vector<Frame> frames;
        std::vector<std::string> warnings;  // each in exactly one warning
    } cases[] = {
        {"two senders, fragments interleaved", both, {}},
        {"fragments in reverse, and repeated", Alternate(Flatten(reordered), Flatten(doubled)),
         {"received a duplicate IP fragment with ID "}},
        {"behind datagrams that never complete", crowded,
         {"the datagram was not complete within 30 s", "1024 datagrams are being reassembled",
          "the fragments held would cost more than 4194304 bytes", "can no longer complete and gives way",
          "the datagram never completed"}},
    };
    const auto folder = testlog::MakeTempFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / "two-senders.pcap";
        testpcap::WriteFrames(file, c.frames);
        testlog::LogRecorder log;
        const auto samples = testrecord::DissectUserSamples(file.string(), 2);
        EXPECT_EQ(samples.size(), 12u);
        for (const auto& writer : {writerA, writerB}) {
            const auto values = ValuesBySequence(samples, writer);
            EXPECT_TRUE(values == expected) << writer << ": " << values.size() << " of " << expected.size()
                                            << " samples, or values that differ";
        }

        const auto warnings = log.Messages(Velorin::warning);
        std::size_t reassembly = 0;
        for (const auto& w : warnings) {
            reassembly += w.find("IP fragment") != std::string::npos;
        }
        EXPECT_EQ(reassembly, c.warnings.size()) << testing::PrintToString(warnings);
        for (const auto& text : c.warnings) {
            EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                    [&](const std::string& w) { return w.find(text) != std::string::npos; }),
                      1)
                << text;
        }
    }
    std::filesystem::remove_all(folder);
}

// More datagrams begun at once than reassembly holds (1,024): all first fragments, then all second
// ones. The datagrams that fit complete and their samples are delivered; those beyond the bound are
// refused without pushing out the ones in progress.
TEST(FragmentedRecording, DatagramsBeyondTheBoundAreRefusedAndThoseThatFitAreDelivered) {
    auto split = testrtps::WithoutUserData("fastdds-basic.pcap");
    ASSERT_FALSE(split.userData.empty());
    const testrtps::FixtureData& sample = split.userData.front();
    const Bytes rtps(sample.message->payload->begin(), sample.message->payload->end());
    const Bytes udp = testframes::Udp(rtps, -1, sample.message->udpHeader->src_port,
                                      sample.message->udpHeader->dst_port);
    constexpr std::size_t kFirstPart = 48;  // a multiple of 8
    ASSERT_GT(udp.size(), kFirstPart);
    const auto folder = testlog::MakeTempFolder();
    for (const std::size_t datagrams : {1025u, 1100u}) {
        SCOPED_TRACE(std::to_string(datagrams) + " datagrams");
        std::vector<Frame> frames = split.frames;
        Frame frame = frames.back();
        testframes::Ipv4 ip;
        ip.source[0] = ip.destination[0] = 127;
        ip.source[3] = ip.destination[3] = 1;
        for (const bool first : {true, false}) {
            ip.moreFragments = first;
            ip.fragmentOffset = first ? 0 : kFirstPart;
            const Bytes part = first ? Bytes(udp.begin(), udp.begin() + kFirstPart)
                                     : Bytes(udp.begin() + kFirstPart, udp.end());
            for (std::size_t i = 0; i < datagrams; ++i) {
                ip.identification = static_cast<std::uint16_t>(1000 + i);
                frame.bytes = testframes::Frame(ip, part);
                frames.push_back(frame);
            }
        }
        const auto file = folder / "crowded.pcap";
        testpcap::WriteFrames(file, frames);
        testlog::LogRecorder log;
        const auto samples = testrecord::DissectUserSamples(file.string(), 2);
        EXPECT_GE(samples.size(), 1024u);
        EXPECT_LE(samples.size(), datagrams);
        EXPECT_EQ(log.Count("1024 datagrams are being reassembled", Velorin::warning), 1u);
    }
    std::filesystem::remove_all(folder);
}

// The fastdds-basic recording without its user samples, and the UDP datagram of one of them, whose
// DATA takes any sequence number and whose message is padded to any size.
class SampleDatagrams {
public:
    SampleDatagrams() : split(testrtps::WithoutUserData("fastdds-basic.pcap")) {
        const testrtps::FixtureData& sample = split.userData.front();
        rtps.assign(sample.message->payload->begin(), sample.message->payload->end());
        sourcePort = sample.message->udpHeader->src_port;
        destinationPort = sample.message->udpHeader->dst_port;
        for (std::size_t at = 20; at + 4 <= rtps.size();) {
            const bool little = (rtps[at + 1] & 0x01) != 0;
            const std::size_t length = little ? rtps[at + 2] | (rtps[at + 3] << 8) : testframes::Get16(rtps, at + 2);
            if (rtps[at] == 0x15) sequenceAt = at + 4 + 16;
            if (rtps[at] == 0x15) littleEndian = little;
            if (length == 0) break;
            at += 4 + length;
        }
    }

    // The recording's frames up to the samples: participants and endpoints announced.
    const std::vector<Frame>& Announcements() const { return split.frames; }

    // A UDP datagram of `size` bytes (or the sample's own size) carrying the sample as number `sequence`.
    Bytes Udp(std::uint32_t sequence, std::size_t size = 0) const {
        Bytes message = rtps;
        EXPECT_NE(sequenceAt, 0u);
        for (std::size_t i = 0; i < 4; ++i) {
            message[sequenceAt + (littleEndian ? i : 3 - i)] = static_cast<std::uint8_t>(sequence >> (8 * i));
        }
        if (size != 0) {
            // A PAD sub-message behind the RTPS header makes up the size.
            const std::size_t pad = size - 8 - message.size() - 4;
            Bytes padding = {0x01, 0x01, static_cast<std::uint8_t>(pad), static_cast<std::uint8_t>(pad >> 8)};
            padding.resize(4 + pad, 0);
            message.insert(message.begin() + 20, padding.begin(), padding.end());
        }
        return testframes::Udp(message, -1, sourcePort, destinationPort);
    }

    // The frames of `udp` sent as datagram `id` from 127.0.0.1 in fragments of `part` bytes (a multiple
    // of 8), the last `missing` of them left out; at the recording's last time.
    std::vector<Frame> Fragments(const Bytes& udp, std::uint16_t id, std::size_t part, std::size_t missing = 0) const {
        std::vector<Frame> frames;
        testframes::Ipv4 ip;
        ip.source[0] = ip.destination[0] = 127;
        ip.source[3] = ip.destination[3] = 1;
        ip.identification = id;
        for (std::size_t at = 0; at < udp.size(); at += part) {
            const std::size_t end = std::min(udp.size(), at + part);
            ip.moreFragments = end < udp.size();
            ip.fragmentOffset = static_cast<std::uint16_t>(at);
            Frame frame = split.frames.back();
            frame.bytes = testframes::Frame(ip, Bytes(udp.begin() + static_cast<std::ptrdiff_t>(at),
                                                      udp.begin() + static_cast<std::ptrdiff_t>(end)));
            frames.push_back(std::move(frame));
        }
        frames.resize(frames.size() - missing);
        return frames;
    }

private:
    testrtps::SplitRecording split;
    Bytes rtps;
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::size_t sequenceAt = 0;
    bool littleEndian = true;
};

// How many samples came with each sequence number.
std::map<std::int64_t, std::size_t> CountBySequence(const std::vector<json>& samples) {
    std::map<std::int64_t, std::size_t> counts;
    for (const auto& s : samples) ++counts[testrecord::WriterAndSequence(s).second];
    return counts;
}

// Datagrams of 64,000 bytes whose last fragment is missing, as the kernel's drops leave them, fill
// more than the reassembly budget; the complete datagrams of the same sender that follow take the
// room of those it left behind, and every one is delivered.
TEST(FragmentedRecording, DatagramsLeftIncompleteGiveWayToTheirSendersNextOnes) {
    const SampleDatagrams source;
    constexpr std::size_t kSize = 64000;
    constexpr std::size_t kPart = 1480;  // an Ethernet MTU's
    constexpr std::uint32_t kComplete = 100;
    const auto folder = testlog::MakeTempFolder();
    for (const std::uint32_t partial : {40u, 100u}) {
        SCOPED_TRACE(std::to_string(partial) + " partial datagrams");
        std::vector<Frame> frames = source.Announcements();
        std::uint16_t id = 2000;
        for (std::uint32_t n = 0; n < partial; ++n) {
            const auto parts = source.Fragments(source.Udp(1000 + n, kSize), id++, kPart, 1);
            frames.insert(frames.end(), parts.begin(), parts.end());
        }
        for (std::uint32_t n = 1; n <= kComplete; ++n) {
            const auto parts = source.Fragments(source.Udp(n, kSize), id++, kPart);
            frames.insert(frames.end(), parts.begin(), parts.end());
        }
        const auto file = folder / "partial.pcap";
        testpcap::WriteFrames(file, frames);
        const auto samples = testrecord::DissectUserSamples(file.string(), 1);
        std::map<std::int64_t, std::size_t> expected;
        for (std::uint32_t n = 1; n <= kComplete; ++n) expected[n] = 1;
        EXPECT_EQ(CountBySequence(samples), expected) << samples.size() << " samples delivered";
    }
    std::filesystem::remove_all(folder);
}

// Recordings dissected at the same time each reassemble within a budget of their own: one whose
// fragments never complete costs nothing to another's datagrams, and two copies of a recording that
// keeps 1,000 datagrams in progress at once (within the budget alone) lose nothing to each other.
TEST(FragmentedRecording, RecordingsAtTheSameTimeLoseNoDatagramToEachOther) {
    const SampleDatagrams source;
    constexpr std::size_t kInProgress = 1000;
    constexpr std::size_t kRounds = 2;
    // Three fragments for the sample's datagram.
    const std::size_t part = ((source.Udp(1).size() + 2) / 3 + 7) / 8 * 8;
    const auto folder = testlog::MakeTempFolder();

    // Each round begins 1,000 datagrams, then gives each its second fragment, then its third.
    std::vector<Frame> clean = source.Announcements();
    std::uint32_t sequence = 0;
    for (std::size_t round = 0; round < kRounds; ++round) {
        std::vector<std::vector<Frame>> datagrams;
        for (std::size_t i = 0; i < kInProgress; ++i) {
            ++sequence;
            datagrams.push_back(source.Fragments(source.Udp(sequence), static_cast<std::uint16_t>(sequence), part));
            ASSERT_EQ(datagrams.back().size(), 3u);
        }
        for (std::size_t k = 0; k < 3; ++k) {
            for (const auto& d : datagrams) clean.push_back(d[k]);
        }
    }
    const auto cleanFile = folder / "clean.pcap";
    testpcap::WriteFrames(cleanFile, clean);

    // First fragments of 60,000 datagrams from 127.0.0.3 that never go on: a budget full from the
    // start to the end of a recording that takes longer to read than the clean one.
    std::vector<Frame> hostile = {source.Announcements().back()};
    testframes::Ipv4 ip;
    ip.source[0] = ip.destination[0] = 127;
    ip.source[3] = 3;
    ip.destination[3] = 1;
    ip.moreFragments = true;
    for (std::uint32_t i = 0; i < 60000; ++i) {
        ip.identification = static_cast<std::uint16_t>(i);
        Frame frame = hostile.front();
        frame.bytes = testframes::Frame(ip, Bytes(8, 0x5A));
        hostile.push_back(std::move(frame));
    }
    const auto hostileFile = folder / "hostile.pcap";
    testpcap::WriteFrames(hostileFile, hostile);

    std::map<std::int64_t, std::size_t> once;
    for (std::uint32_t n = 1; n <= sequence; ++n) once[n] = 1;
    std::map<std::int64_t, std::size_t> twice = once;
    for (auto& [n, count] : twice) count = 2;
    const struct {
        const char* name;
        std::filesystem::path beside;
        std::map<std::int64_t, std::size_t> expected;
    } cases[] = {{"beside a recording of fragments that never complete", hostileFile, once},
                 {"beside a copy of itself", cleanFile, twice}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recordingtest::RunningEngine running(2, Velorin::ON_USER_DATA_JSON);
        std::thread other([&] { running.engine.DissectRecordingFile(c.beside.string(), true); });
        running.engine.DissectRecordingFile(cleanFile.string(), true);
        other.join();
        const auto samples = running.listener.User();
        EXPECT_EQ(CountBySequence(samples), c.expected) << samples.size() << " samples delivered";
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
