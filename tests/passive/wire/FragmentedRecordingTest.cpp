// Recordings of two senders whose fragmented datagrams interleave, arrive out of order and twice,
// or share the capture with datagrams that never complete, built from the fragmented Fast DDS
// recording and dissected through the public interface: every sample of both senders comes out
// with its values, and the reassembly bounds warn once per kind.

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "core/support/LogFiles.h"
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

    // Ahead of the traffic: a datagram too old by the time the next fragment comes, 1,100 one-fragment
    // datagrams (more than the 1,024 held) and 80 of 44 fragments each (more than the 4 MiB held).
    const auto firstFragmented = std::find_if(units.begin(), units.end(), [](const Unit& u) { return u.size() > 1; });
    ASSERT_NE(firstFragmented, units.end());
    const Frame model = firstFragmented->front();
    const std::size_t fragmentPayload = model.bytes.size() - 34;
    std::vector<Frame> junk = {Junk(model, 1, 0, original.front().seconds - 60)};
    std::uint16_t id = 2;
    for (int i = 0; i < 1100; ++i) junk.push_back(Junk(model, id++, 0, original.front().seconds));
    for (int i = 0; i < 80; ++i, ++id) {
        for (std::size_t k = 0; k < 44; ++k) {
            junk.push_back(Junk(model, id, static_cast<std::uint16_t>(k * fragmentPayload), original.front().seconds));
        }
    }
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
         {"the datagram was not complete within 30 s", "more than 1024 datagrams are being reassembled",
          "the fragments held would exceed 4194304 bytes", "the datagram never completed"}},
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

}  // namespace
