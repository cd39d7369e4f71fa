// IPv4 reassembly on the fragments of a real recording, reordered, repeated, cut and mixed: each
// datagram is joined exactly when it should be, and every drop leaves one warning.

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "passive/support/Frames.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/PcapFiles.h"
#include "passive/wire/FramePipeline.h"

namespace {

using testframes::Bytes;
using Datagram = std::vector<Bytes>;  // fragment frames in capture order

// The fragmented datagrams of the recording, in capture order.
const std::vector<Datagram>& Datagrams() {
    static const std::vector<Datagram> datagrams = [] {
        std::vector<Datagram> found;
        std::map<std::uint16_t, std::size_t> index;
        for (const auto& frame : testpcap::ReadFrames(testpcap::Fixture("ipv4-fragments.pcap"))) {
            const Bytes& b = frame.bytes;
            if (b.size() < 34 || b[23] != 17) continue;
            if (!testframes::MoreFragments(b) && testframes::FragmentOffset(b) == 0) continue;
            const auto [it, added] = index.emplace(testframes::Identification(b), found.size());
            if (added) found.emplace_back();
            found[it->second].push_back(b);
        }
        return found;
    }();
    return datagrams;
}

// The RTPS payload of a datagram joined by the test itself.
Bytes RtpsPayloadOf(const Datagram& fragments) {
    Bytes joined;
    for (const auto& f : fragments) {
        const std::size_t headerLength = (f[14] & 0x0Fu) * 4u;
        const std::size_t total = testframes::Get16(f, 16);
        const std::size_t offset = testframes::FragmentOffset(f);
        if (joined.size() < offset + total - headerLength) joined.resize(offset + total - headerLength);
        std::copy(f.begin() + static_cast<std::ptrdiff_t>(14 + headerLength),
                  f.begin() + static_cast<std::ptrdiff_t>(14 + total),
                  joined.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    const std::size_t udpLength = testframes::Get16(joined, 4);
    return Bytes(joined.begin() + 8, joined.begin() + static_cast<std::ptrdiff_t>(udpLength));
}

std::string Id(const Datagram& d) { return std::to_string(testframes::Identification(d.front())); }

Datagram Without(Datagram d, std::size_t index) {
    d.erase(d.begin() + static_cast<std::ptrdiff_t>(index));
    return d;
}

Datagram Concat(std::initializer_list<Datagram> parts) {
    Datagram all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Case {
    std::string name;
    Datagram frames;
    std::vector<Bytes> expectedPayloads;
    std::vector<std::string> expectedWarnings;  // each the beginning of one warning, in order
    bool endOfCapture = false;                  // the capture ends after the frames
};

std::vector<Case> Cases() {
    const auto& d = Datagrams();
    const Datagram& a = d[0];
    const Datagram& b = d[1];
    const std::string tap = ". Verify proper Tap / PortMirror configuration";

    Datagram swapped = a;
    std::swap(swapped[0], swapped[1]);
    Datagram lastFirst = a;
    std::rotate(lastFirst.begin(), lastFirst.end() - 1, lastFirst.end());
    Datagram duplicated = a;
    duplicated.insert(duplicated.begin() + 1, a[1]);
    Datagram overlapping = a;
    testframes::SetFragmentOffset(overlapping[1], static_cast<std::uint16_t>(testframes::FragmentOffset(a[1]) - 8));
    // Datagram b sent by another host that happened to pick a's identification.
    Datagram otherSender = b;
    for (auto& f : otherSender) {
        testframes::SetIdentification(f, testframes::Identification(a[0]));
        testframes::SetSource(f, 9);
    }
    Datagram interleaved;
    Datagram bFromElsewhere = b;
    for (auto& f : bFromElsewhere) testframes::SetSource(f, 9);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) interleaved.push_back(a[i]);
        if (i < b.size()) interleaved.push_back(bFromElsewhere[i]);
    }
    Datagram oversized = {a[0]};
    testframes::SetFragmentOffset(oversized[0], 65528);

    const std::string newFragmentA = "received new fragment with IP ID " + Id(a) + ", the current one is " + Id(b);
    const std::string newFragmentB = "received new fragment with IP ID " + Id(b) + ", the current one is " + Id(a);
    // a0 b0 a1 b1 a2 b2 b3: every switch of sender restarts the collection; a's last fragment
    // then stands alone, and b's last two never meet its first.
    const std::vector<std::string> interleavedWarnings = {
        newFragmentB, newFragmentA, newFragmentB, newFragmentA,
        "Cannot construct IP fragments under ID" + Id(a) + " from IP 127.0.0.1.",
        "Cannot construct IP fragments under ID" + Id(b) + " from IP 127.0.0.9."};

    return {
        {"in order", Concat({a, b}), {RtpsPayloadOf(a), RtpsPayloadOf(b)}, {}},
        {"first two swapped, last still last", swapped, {RtpsPayloadOf(a)}, {}},
        {"last fragment first", Concat({lastFirst, b}), {RtpsPayloadOf(b)},
         {"Cannot construct IP fragments under ID" + Id(a) + " from IP 127.0.0.1. Received the last fragment before "
          "all others or one of the fragments were dropped" + tap,
          newFragmentB}},
        {"duplicate fragment", duplicated, {RtpsPayloadOf(a)},
         {"received a duplicate IP fragment with ID " + Id(a) + tap}},
        {"overlapping fragments", overlapping, {}, {"Cannot construct IP fragments under ID" + Id(a) + " from IP"}},
        {"missing fragment", Without(a, 1), {}, {"Cannot construct IP fragments under ID" + Id(a) + " from IP 127.0.0.1"}},
        {"never completed, then the next datagram", Concat({Without(a, a.size() - 1), b}), {RtpsPayloadOf(b)},
         {newFragmentB}},
        {"never completed before the capture ends", Without(a, a.size() - 1), {}, {"Discarding " +
          std::to_string(a.size() - 1) + " IP fragments under ID " + Id(a) + " from IP 127.0.0.1: the datagram never "
          "completed"}, true},
        {"same identification from another sender", Concat({Without(a, a.size() - 1), otherSender}),
         {RtpsPayloadOf(b)}, {"received new fragment with IP ID " + Id(a) + ", the current one is " + Id(a)}},
        {"two senders interleaved", interleaved, {}, interleavedWarnings},
        {"fragment beyond 65,535 bytes", oversized, {}, {"Discarding IP fragments under ID " + Id(a) +
          " from IP 127.0.0.1: the datagram would exceed 65535 bytes"}},
    };
}

TEST(IPReassembly, FragmentsOfARealRecordingJoinOrDropAsTheyShould) {
    ASSERT_GE(Datagrams().size(), 2u);
    ASSERT_EQ(Datagrams()[0].size(), 3u);
    ASSERT_EQ(Datagrams()[1].size(), 4u);
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        testlog::LogRecorder log;
        FramePipeline pipeline;
        std::vector<Bytes> payloads;
        for (const auto& frame : c.frames) {
            auto packet = std::make_shared<PacketHeader>();
            if (const auto message = pipeline.Process(frame, packet)) {
                payloads.push_back(*message->payload);
                EXPECT_EQ(message->packetHeader, packet) << "headers are those of the completing fragment";
                EXPECT_EQ(message->ipHeader->more_fragments_flag, 0);
            }
        }
        if (c.endOfCapture) pipeline.Fragments().DiscardPending();
        EXPECT_TRUE(payloads == c.expectedPayloads) << payloads.size() << " datagrams joined";
        const auto warnings = log.Messages(Velorin::warning);
        ASSERT_EQ(warnings.size(), c.expectedWarnings.size()) << testing::PrintToString(warnings);
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_THAT(warnings[i], testing::StartsWith(c.expectedWarnings[i]));
        }
    }
}

}  // namespace
