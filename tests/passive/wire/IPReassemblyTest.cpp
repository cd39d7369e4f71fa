// IPv4 reassembly on the fragments of a real recording, reordered, repeated, cut and mixed: each
// datagram is joined exactly when it should be, and each kind of drop leaves one warning.

#include <malloc.h>

#include <algorithm>
#include <map>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/EngineLog.h"
#include "passive/support/Frames.h"
#include "passive/support/LogRecorder.h"
#include "passive/support/PcapFiles.h"
#include "passive/wire/FramePipeline.h"
#include "support/UnderSanitizer.h"

namespace {

using testframes::Bytes;
using Datagram = std::vector<Bytes>;  // fragment frames in capture order

// The fragmented datagrams of the recording, in capture order.
const std::vector<Datagram>& Datagrams() {
    // Built once, on the first call, and shared by every test in this file.
    static const std::vector<Datagram> datagrams = [] {
        std::vector<Datagram> found;
        std::map<std::uint16_t, std::size_t> index;
        for (const auto& frame : testpcap::ReadFrames(testpcap::Fixture("ipv4-fragments.pcap"))) {
            const Bytes& b = frame.bytes;
            // Skips frames too short for Ethernet plus a 20-byte IPv4 header (34 bytes), and
            // frames whose protocol byte (14 + 9 = 23) is not UDP (17).
            if (b.size() < 34 || b[23] != 17) continue;
            // A frame with More Fragments clear at offset 0 is a whole datagram, not a fragment.
            if (!testframes::MoreFragments(b) && testframes::FragmentOffset(b) == 0) continue;
            // Groups fragments by identification alone. The first sighting appends a new datagram,
            // so datagrams stay in the order of their first captured fragment.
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
        // The low nibble of the first IPv4 byte is the header length in 4-byte words. A value of 5
        // gives 20 bytes.
        const std::size_t headerLength = (f[14] & 0x0Fu) * 4u;
        // The total length field, bytes 2–3 of the IPv4 header, covers header plus data.
        const std::size_t total = testframes::Get16(f, 16);
        const std::size_t offset = testframes::FragmentOffset(f);
        // Grows the buffer to this fragment's end, offset plus data length. Fragments in any order
        // then land in place, and a later fragment can extend what an earlier one began.
        if (joined.size() < offset + total - headerLength) joined.resize(offset + total - headerLength);
        // Copies only the fragment's IP data, from the end of its header up to its total length,
        // to its byte offset in the datagram.
        std::copy(f.begin() + static_cast<std::ptrdiff_t>(14 + headerLength),
                  f.begin() + static_cast<std::ptrdiff_t>(14 + total),
                  joined.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // The UDP length, bytes 4–5 of the joined UDP header, bounds the payload. The result is the
    // bytes between the 8-byte header and that length.
    const std::size_t udpLength = testframes::Get16(joined, 4);
    return Bytes(joined.begin() + 8, joined.begin() + static_cast<std::ptrdiff_t>(udpLength));
}

std::string Id(const Datagram& d) { return std::to_string(testframes::Identification(d.front())); }

// Takes the datagram by value, so the caller's fragments stay untouched.
Datagram Without(Datagram d, std::size_t index) {
    d.erase(d.begin() + static_cast<std::ptrdiff_t>(index));
    return d;
}

Datagram Concat(std::initializer_list<Datagram> parts) {
    Datagram all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One reassembly scenario. The frames go in one by one, and the completed payloads and warnings
// are compared in order.
struct Case {
    std::string name;
    Datagram frames;
    std::vector<Bytes> expectedPayloads;
    std::vector<std::string> expectedWarnings;  // in order
    bool endOfCapture = false;                  // the capture ends after the frames
};

std::vector<Case> Cases() {
    const auto& d = Datagrams();
    // a has 3 fragments and b has 4, as the test below asserts. Cases such as Without(a, 1) rely
    // on those counts.
    const Datagram& a = d[0];
    const Datagram& b = d[1];
    const std::string tap = ". Verify proper Tap / PortMirror configuration";

    Datagram swapped = a;
    std::swap(swapped[0], swapped[1]);
    Datagram lastFirst = a;
    // Rotating by one brings a's last fragment to the front and keeps the others in order.
    std::rotate(lastFirst.begin(), lastFirst.end() - 1, lastFirst.end());
    Datagram duplicated = a;
    // Inserts a second copy of a's middle fragment right after it, giving a[0], a[1], a[1], a[2].
    duplicated.insert(duplicated.begin() + 1, a[1]);
    Datagram overlapping = a;
    // Moves the middle fragment 8 bytes back, so its first 8 bytes overlap the end of the first
    // fragment.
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
    // Alternates a's fragments with those of b from the other source. Both datagrams are in
    // progress at once, and b's extra fragment comes last.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) interleaved.push_back(a[i]);
        if (i < b.size()) interleaved.push_back(bFromElsewhere[i]);
    }
    Datagram reversed = a;
    std::reverse(reversed.begin(), reversed.end());
    // a[0] arrives three times and a[1] twice before a[2] completes the datagram. The warning must
    // still appear only once.
    Datagram repeatedMany = Concat({Datagram{a[0], a[0], a[1], a[1], a[0]}, Datagram{a[2]}});
    Datagram twoEnds = Without(a, 1);
    twoEnds.push_back(b.back());  // b's last fragment, relabelled as a's: a second, different end
    testframes::SetIdentification(twoEnds.back(), testframes::Identification(a[0]));
    Datagram oversized = {a[0]};
    // Offset 65528 is the highest the field allows. Any data there pushes the datagram's end past
    // 65535 bytes.
    testframes::SetFragmentOffset(oversized[0], 65528);

    const std::string overlap = "Cannot construct IP fragments under ID" + Id(a) + " from IP 127.0.0.1: its fragments "
                                "overlap or disagree on its end" + tap;
    // Two expectations follow from the grouping by identification and source. In "missing fragment
    // before the capture ends", DiscardPending reports a.size() - 1 = 2 fragments. In "same
    // identification from another sender", b from the other source completes first, and a
    // completes only when its last fragment arrives.
    return {
        {"in order", Concat({a, b}), {RtpsPayloadOf(a), RtpsPayloadOf(b)}, {}},
        {"first two swapped, last still last", swapped, {RtpsPayloadOf(a)}, {}},
        {"last fragment first", Concat({lastFirst, b}), {RtpsPayloadOf(a), RtpsPayloadOf(b)}, {}},
        {"all fragments in reverse", reversed, {RtpsPayloadOf(a)}, {}},
        {"duplicate fragment", duplicated, {RtpsPayloadOf(a)},
         {"received a duplicate IP fragment with ID " + Id(a) + tap}},
        {"duplicates again and again: one warning", repeatedMany, {RtpsPayloadOf(a)},
         {"received a duplicate IP fragment with ID " + Id(a) + tap}},
        // The fragment behind the overlap starts a datagram of its own that never completes.
        {"overlapping fragments, then the next datagram", Concat({overlapping, b}), {RtpsPayloadOf(b)}, {overlap}},
        {"two different ends", twoEnds, {}, {overlap}},
        {"missing fragment", Without(a, 1), {}, {}},
        {"missing fragment before the capture ends", Without(a, 1), {}, {"Discarding " +
          std::to_string(a.size() - 1) + " IP fragments under ID " + Id(a) + " from IP 127.0.0.1: the datagram never "
          "completed"}, true},
        {"never completed, then the next datagram", Concat({Without(a, a.size() - 1), b}), {RtpsPayloadOf(b)}, {}},
        {"same identification from another sender", Concat({Without(a, a.size() - 1), otherSender, {a.back()}}),
         {RtpsPayloadOf(b), RtpsPayloadOf(a)}, {}},
        {"two senders interleaved", interleaved, {RtpsPayloadOf(a), RtpsPayloadOf(b)}, {}},
        {"fragment beyond 65,535 bytes", oversized, {}, {"Discarding IP fragments under ID " + Id(a) +
          " from IP 127.0.0.1: the datagram would exceed 65535 bytes"}},
    };
}

TEST(IPReassembly, FragmentsOfARealRecordingJoinOrDropAsTheyShould) {
    // Asserts the shape of the recording that the cases are built on, so a changed fixture fails
    // here rather than with misleading case results.
    ASSERT_GE(Datagrams().size(), 2u);
    ASSERT_EQ(Datagrams()[0].size(), 3u);
    ASSERT_EQ(Datagrams()[1].size(), 4u);
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        testlog::LogRecorder log;
        FramePipeline pipeline;
        std::vector<Bytes> payloads;
        for (const auto& frame : c.frames) {
            // Fresh records per frame. Only the frame that completes a datagram lends its packet
            // header to the message.
            const auto records = std::make_shared<FrameRecords>();
            if (const auto message = pipeline.Process(frame, records)) {
                payloads.emplace_back(message->payload->begin(), message->payload->end());
                EXPECT_EQ(message->packetHeader.get(), &records->packet)
                    << "headers are those of the completing fragment";
            }
        }
        // Only the end-of-capture case flushes unfinished datagrams. That is when the "never
        // completed" warning is logged.
        if (c.endOfCapture) pipeline.Fragments().DiscardPending();
        EXPECT_TRUE(payloads == c.expectedPayloads) << payloads.size() << " datagrams joined";
        const auto warnings = log.Messages(Velorin::warning);
        // The count must match exactly, so an extra or missing warning fails before the texts are
        // compared in order.
        ASSERT_EQ(warnings.size(), c.expectedWarnings.size()) << testing::PrintToString(warnings);
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i], c.expectedWarnings[i]);
        }
    }
}

}  // namespace

// The bounds on the datagrams in progress: a fragment that would pass them first takes the room of
// datagrams that can no longer complete (left behind by their sender, or begun a second before), and
// is refused when there is none, the datagrams in progress kept, so those that fit complete; one
// warning per kind however many are dropped.
TEST(IPReassembly, BoundsTakeRoomOnlyFromWhatCannotCompleteAndSayItOnce) {
    const auto& d = Datagrams();
    ASSERT_GE(d.size(), 5u);
    using Limits = IPFragmentsHandler::Limits;
    using Drop = IPFragmentsHandler::Drop;
    // A frame paired with the capture second it is stamped with, which drives the age and gave-way
    // rules.
    struct Timed {
        Bytes frame;
        std::uint32_t seconds = 0;
    };
    struct BoundCase {
        std::string name;
        Limits limits;
        std::vector<Timed> frames;
        std::vector<std::size_t> completed;  // indexes into d
        Drop kind;
        std::size_t drops;
        std::vector<std::string> warnings;
    };
    // All fragments of d[i] after its first, each stamped with second `at`.
    auto rest = [&](std::size_t i, std::uint32_t at = 0) {
        std::vector<Timed> out;
        for (std::size_t k = 1; k < d[i].size(); ++k) out.push_back({d[i][k], at});
        return out;
    };
    auto whole = [&](std::size_t i, std::uint32_t at = 0) {
        std::vector<Timed> out;
        for (const auto& f : d[i]) out.push_back({f, at});
        return out;
    };
    auto allButLast = [&](std::size_t i) {
        auto out = whole(i);
        out.pop_back();
        return out;
    };
    auto join = [](std::initializer_list<std::vector<Timed>> parts) {
        std::vector<Timed> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Charges a fragment for its IP data: the frame size minus the 14-byte Ethernet and 20-byte
    // IPv4 headers.
    auto costOf = [](const Bytes& fragment) { return IPFragmentsHandler::FragmentCost(fragment.size() - 14 - 20); };
    // Room for all of d[0], which the first fragment of d[1] would pass while d[0] is in progress.
    std::size_t d0Whole = IPFragmentsHandler::kDatagramCost + IPFragmentsHandler::kSenderCost;
    for (const auto& f : d[0]) d0Whole += costOf(f);
    // With d[0]'s first fragments held, the room left equals its last fragment's cost. d[1]'s
    // first fragment needs a datagram's cost on top of its own, so this guarantees it is refused
    // while d[0]'s last still fits.
    ASSERT_GT(IPFragmentsHandler::kDatagramCost + costOf(d[1][0]), costOf(d[0].back()));
    std::vector<Timed> d0AllButLast;
    for (std::size_t k = 0; k + 1 < d[0].size(); ++k) d0AllButLast.push_back({d[0][k]});
    const std::string tap = ". Verify proper Tap / PortMirror configuration";

    // Worked traces. "count": d[0] and d[1] take the two slots, so d[2], d[3] and d[4] are
    // refused, 3 drops under one warning. "age": d[0]'s two fragments from second 100 are found 31
    // s old at 131 and discarded; d[0]'s last then starts a datagram that never completes. At 130
    // they are 30 s old and still within the limit.
    const std::vector<BoundCase> cases = {
        {"count: five started, two allowed, and those two complete",
         Limits{2, Limits{}.bytes, Limits{}.ageMicroseconds},
         join({{{d[0][0]}, {d[1][0]}, {d[2][0]}, {d[3][0]}, {d[4][0]}}, rest(0), rest(1)}),
         {0, 1}, Drop::kCount, 3,
         {"Discarding an IP fragment under ID " + Id(d[2]) + " from IP 127.0.0.1: 2 datagrams are being reassembled"}},
        {"bytes: the datagram in progress completes, the one that does not fit is refused",
         Limits{Limits{}.datagrams, d0Whole, Limits{}.ageMicroseconds},
         join({d0AllButLast, {{d[1][0]}}, {{d[0].back()}}}),
         {0}, Drop::kBytes, 1,
         {"Discarding an IP fragment under ID " + Id(d[1]) + " from IP 127.0.0.1: the fragments held would cost more "
          "than " + std::to_string(d0Whole) + " bytes"}},
        {"age: the rest comes 31 s later",
         Limits{},
         join({{{d[0][0], 100}, {d[0][1], 100}, {d[1][0], 131}}, rest(1, 131), {{d[0].back(), 131}}}),
         {1}, Drop::kAge, 1,
         {"Discarding 2 IP fragments under ID " + Id(d[0]) + " from IP 127.0.0.1: the datagram was not complete "
          "within 30 s" + tap}},
        {"age: the rest comes 30 s later, still in time",
         Limits{},
         join({{{d[0][0], 100}, {d[0][1], 100}, {d[1][0], 130}}, rest(1, 130), {{d[0].back(), 130}}}),
         {1, 0}, Drop::kAge, 0, {}},
        // d[0] is left behind once d[1] has gone on past its first fragment, d[1] once d[2] has.
        {"a sender's datagrams that it left behind give way to its next ones",
         Limits{2, Limits{}.bytes, Limits{}.ageMicroseconds},
         join({allButLast(0), allButLast(1), whole(2), whole(3), whole(4)}),
         {2, 3, 4}, Drop::kGaveWay, 1,
         {"Discarding 2 IP fragments under ID " + Id(d[0]) + " from IP 127.0.0.1: the datagram can no longer "
          "complete and gives way to newer ones" + tap}},
        {"datagrams of one sender interleaved are not taken for left behind",
         Limits{2, Limits{}.bytes, Limits{}.ageMicroseconds},
         join({{{d[0][0]}, {d[1][0]}, {d[0][1]}, {d[1][1]}, {d[2][0]}}, rest(2), {{d[0][2]}, {d[1][2]}, {d[1][3]}}}),
         {0, 1}, Drop::kGaveWay, 0,
         {"Discarding an IP fragment under ID " + Id(d[2]) + " from IP 127.0.0.1: 2 datagrams are being reassembled"}},
        {"a datagram begun a second before gives way, by the capture's clock",
         Limits{2, Limits{}.bytes, Limits{}.ageMicroseconds},
         join({{{d[0][0], 100}, {d[1][0], 100}, {d[2][0], 100}}, whole(3, 101)}),
         {3}, Drop::kGaveWay, 1,
         {"Discarding an IP fragment under ID " + Id(d[2]) + " from IP 127.0.0.1: 2 datagrams are being reassembled",
          "Discarding 1 IP fragments under ID " + Id(d[0]) + " from IP 127.0.0.1: the datagram can no longer "
          "complete and gives way to newer ones" + tap}},
    };
    // Two more traces. "gave way": d[2] takes d[0]'s slot; d[2] then completes, and d[3] finds a
    // slot free beside d[1], so only one drop occurs. "a second before": d[2] is refused at second
    // 100; at 101, d[0] has been in progress for a second and gives way to d[3].
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testlog::LogRecorder log;
        // Each case builds its pipeline with its own limits, while the defaults fill every field
        // it leaves unchanged.
        FramePipeline pipeline(c.limits);
        std::vector<Bytes> payloads;
        for (const auto& [frame, seconds] : c.frames) {
            const auto records = std::make_shared<FrameRecords>();
            // The frame's capture second is the clock that the age and gave-way rules read.
            records->packet.ts_sec = seconds;
            if (const auto message = pipeline.Process(frame, records)) payloads.emplace_back(message->payload->begin(), message->payload->end());
            // Both bounds must hold after every frame, not just at the end of the case.
            EXPECT_LE(pipeline.Fragments().HeldBytes(), c.limits.bytes);
            EXPECT_LE(pipeline.Fragments().Pending(), c.limits.datagrams);
        }
        std::vector<Bytes> expected;
        for (const std::size_t i : c.completed) expected.push_back(RtpsPayloadOf(d[i]));
        EXPECT_TRUE(payloads == expected) << payloads.size() << " datagrams joined";
        // Only the drop kind named by the case is counted, and it must match its expected number,
        // including zero.
        EXPECT_EQ(pipeline.Fragments().Dropped(c.kind), c.drops);
        EXPECT_EQ(log.Messages(Velorin::warning), c.warnings);
    }
}

namespace {

using testsupport::UnderSanitizer;

// Sums glibc's bytes in use from the heap arenas and from separately mapped blocks, so large
// buffers are counted too.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

// Four captures, each with 1,024 datagrams of 8-byte fragments, their fragments interleaved and none
// complete: what each holds stays within its own bound, counted and in the heap, where holding every
// fragment would take hundreds of megabytes.
TEST(IPReassembly, ManyTinyFragmentsStayWithinEachCapturesBudgetInCountAndInMemory) {
    // 4 captures × 1,024 datagrams × 64 fragments gives 262,144 fragments of 8 bytes each.
    constexpr std::size_t kCaptures = 4;
    constexpr std::size_t kDatagrams = 1024;
    constexpr std::size_t kFragments = 64;
    const IPFragmentsHandler::Limits limits;
    // Trims the heap first, so the baseline is not inflated by free memory left over from earlier
    // tests.
    malloc_trim(0);
    const std::size_t before = HeapInUse();
    std::size_t peak = before;
    {
        std::vector<std::unique_ptr<FramePipeline>> captures;
        for (std::size_t i = 0; i < kCaptures; ++i) captures.push_back(std::make_unique<FramePipeline>());
        // Half a million log records would be the heap's growth.
        struct QuietLog {
            QuietLog() { EngineLog::SetThreshold(Velorin::warning); }
            ~QuietLog() { EngineLog::SetThreshold(Velorin::trace); }
        } quiet;
        testframes::Ipv4 ip;
        ip.moreFragments = true;
        // Fragment k of every datagram goes in before fragment k + 1 of any. With More Fragments
        // always set, no datagram can ever complete.
        for (std::size_t k = 0; k < kFragments; ++k) {
            for (std::size_t datagram = 0; datagram < kDatagrams; ++datagram) {
                for (auto& capture : captures) {
                    ip.identification = static_cast<std::uint16_t>(datagram);
                    ip.fragmentOffset = static_cast<std::uint16_t>(8 * k);
                    const auto records = std::make_shared<FrameRecords>();
                    EXPECT_EQ(capture->Process(testframes::Frame(ip, Bytes(8, 0x5A)), records), nullptr);
                }
            }
            // Samples the heap after each round of fragments, so the peak is caught while the most
            // fragments are held.
            peak = std::max(peak, HeapInUse());
            for (auto& capture : captures) {
                ASSERT_LE(capture->Fragments().HeldBytes(), limits.bytes);
                ASSERT_LE(capture->Fragments().Pending(), limits.datagrams);
            }
        }
        // Checks that the byte bound was actually reached, so the memory figures test the bound
        // rather than a light load.
        EXPECT_GT(captures[0]->Fragments().Dropped(IPFragmentsHandler::Drop::kBytes), 0u);
    }
    if (UnderSanitizer()) return;  // their allocators keep their own books
    // The bounds, and what the pools of free records and buffers keep for reuse (a few MiB).
    EXPECT_LE(peak - before, kCaptures * limits.bytes + (8u << 20))
        << "heap grew by " << (peak - before) / 1024 << " KiB";
}


// What a held fragment is charged is what it holds: 100 datagrams of 64,000 bytes in fragments of
// 1,480 bytes (an Ethernet MTU's), each without its last fragment, in frames made as the capture
// makes them, grow the heap by what the bound counts (the pools' spare blocks aside).
TEST(IPReassembly, HeldFragmentsAreChargedWhatTheyHold) {
    if (UnderSanitizer()) GTEST_SKIP() << "its allocator keeps its own books";
    IPFragmentsHandler::Limits limits;
    // 64 MiB leaves room for all 100 datagrams, so nothing is dropped and everything sent stays
    // held.
    limits.bytes = std::size_t{64} << 20;
    constexpr std::size_t kPart = 1480;
    const Bytes udp(64000, 0x11);
    malloc_trim(0);
    const std::size_t before = HeapInUse();
    FramePipeline pipeline(limits);
    testframes::Ipv4 ip;
    ip.moreFragments = true;
    for (std::uint16_t id = 0; id < 100; ++id) {
        ip.identification = id;
        // Sends 1,480-byte parts while another whole part still fits before 64,000. That gives 43
        // fragments at offsets 0 to 62,160, and the last 360 bytes never arrive, so no datagram
        // completes.
        for (std::size_t at = 0; at + kPart < udp.size(); at += kPart) {
            ip.fragmentOffset = static_cast<std::uint16_t>(at);
            const auto part = Bytes(udp.begin() + static_cast<std::ptrdiff_t>(at),
                                    udp.begin() + static_cast<std::ptrdiff_t>(at + kPart));
            // Records come from the recycling pool, as in a capture, so their allocation is
            // measured the same way.
            EXPECT_EQ(pipeline.Process(testframes::Frame(ip, part), memory::MakeRecycled<FrameRecords>()), nullptr);
        }
    }
    // All 100 datagrams must still be in progress, or the charge would not cover them all.
    ASSERT_EQ(pipeline.Fragments().Pending(), 100u);
    const double charged = static_cast<double>(pipeline.Fragments().HeldBytes());
    const double grown = static_cast<double>(HeapInUse() - before);
    // The heap's growth must be within 10 % of the charged bytes, i.e. a ratio between 0.9 and
    // 1.1.
    EXPECT_NEAR(grown / charged, 1.0, 0.1) << "charged " << charged << " bytes, the heap grew by " << grown;
}
