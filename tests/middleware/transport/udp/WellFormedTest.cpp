// The check in front of Fast DDS: every RTPS message of the recorded Cyclone DDS and Fast DDS traffic
// goes through unchanged; each malformed submessage is left out with the rest of its message kept, one
// whose length cannot be trusted ends the message, a key-only fragment becomes a GAP of its sample. The
// fragments of a sample keep one geometry, one Fast DDS's bookkeeping fits; HEARTBEATs and GAPs move
// writers on only so far past what their readers acknowledged.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include "middleware/transport/udp/SequenceJumps.h"
#include "middleware/transport/udp/WellFormedTransport.h"

namespace mw {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::uint16_t v, bool little)
{
    b.push_back(static_cast<std::uint8_t>(little ? v : v >> 8));
    b.push_back(static_cast<std::uint8_t>(little ? v >> 8 : v));
}

void Put32(Bytes& b, std::uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * (little ? i : 3 - i))));
}

Bytes Header(std::uint8_t prefixByte = 0xA0)
{
    Bytes b = {'R', 'T', 'P', 'S', 2, 3, 0x01, 0x10};
    for (std::uint8_t i = 0; i < 12; ++i) b.push_back(static_cast<std::uint8_t>(prefixByte + i));
    return b;
}

Bytes Sub(std::uint8_t id, std::uint8_t flags, const Bytes& body, bool little = true)
{
    Bytes sub = {id, static_cast<std::uint8_t>(flags | (little ? 0x01 : 0x00))};
    Put16(sub, static_cast<std::uint16_t>(body.size()), little);
    sub.insert(sub.end(), body.begin(), body.end());
    return sub;
}

// readerId, writerId 0x00000102 and sequence number `sn`, after the extra flags and octetsToInlineQos.
Bytes Ids(std::uint32_t sn, bool little)
{
    Bytes b;
    Put32(b, 0, little);
    b.insert(b.end(), {0x00, 0x00, 0x01, 0x02});
    Put32(b, 0, little);
    Put32(b, sn, little);
    return b;
}

Bytes Sentinel(bool little)
{
    Bytes b;
    Put16(b, 0x0001, little);
    Put16(b, 0, little);
    return b;
}

Bytes StatusInfo(std::uint8_t status, bool little)
{
    Bytes b;
    Put16(b, 0x0071, little);
    Put16(b, 4, little);
    b.insert(b.end(), {0, 0, 0, status});
    return b;
}

// A DATA body; `inlineQos` is put as given (sentinel included, if any).
Bytes DataBody(std::uint32_t sn, const Bytes& inlineQos, const Bytes& payload, bool little = true,
               std::uint16_t toInlineQos = 16)
{
    Bytes b;
    Put16(b, 0, little);
    Put16(b, toInlineQos, little);
    const Bytes ids = Ids(sn, little);
    b.insert(b.end(), ids.begin(), ids.end());
    b.insert(b.end(), inlineQos.begin(), inlineQos.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

struct Frag {
    std::uint32_t first = 1;
    std::uint16_t count = 1;
    std::uint16_t size = 8;
    std::uint32_t sampleSize = 16;
    std::uint16_t toInlineQos = 28;
};

Bytes FragBody(std::uint32_t sn, const Frag& f, const Bytes& inlineQos, const Bytes& payload, bool little = true)
{
    Bytes b;
    Put16(b, 0, little);
    Put16(b, f.toInlineQos, little);
    const Bytes ids = Ids(sn, little);
    b.insert(b.end(), ids.begin(), ids.end());
    Put32(b, f.first, little);
    Put16(b, f.count, little);
    Put16(b, f.size, little);
    Put32(b, f.sampleSize, little);
    b.insert(b.end(), inlineQos.begin(), inlineQos.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Heartbeat(std::uint32_t last)
{
    Bytes b = Ids(1, true);
    Put32(b, 0, true);
    Put32(b, last, true);
    Put32(b, 1, true);  // count
    return Sub(0x07, 0, b);
}

// A set: base (4 or 8 bytes), numBits and `words` bitmap words.
Bytes Set(std::size_t baseSize, std::uint32_t bits, std::size_t words)
{
    Bytes b(baseSize, 0);
    b[baseSize - 1] = 1;
    Put32(b, bits, true);
    b.resize(b.size() + 4 * words, 0);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Outcome {
    std::optional<Bytes> message;
    std::vector<std::string> notes;
};

Outcome Check(const Bytes& message, FragmentGeometry& fragments)
{
    Outcome o;
    o.message = KeepWellFormed(message, [&](const SenderDrops::Prefix&, const std::string& what) { o.notes.push_back(what); },
                               fragments);
    return o;
}

Outcome Check(const Bytes& message)
{
    FragmentGeometry fragments;
    return Check(message, fragments);
}

// Classic pcap of Ethernet frames: the UDP payloads, IPv4 fragments put together.
std::vector<Bytes> UdpPayloads(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(in)), {});
    std::vector<Bytes> out;
    std::map<std::uint16_t, std::map<std::size_t, Bytes>> pieces;  // by IP id, by offset
    for (std::size_t at = 24; at + 16 <= all.size();) {
        std::uint32_t captured = 0;
        std::memcpy(&captured, &all[at + 8], 4);
        const Bytes frame(all.begin() + static_cast<std::ptrdiff_t>(at + 16),
                          all.begin() + static_cast<std::ptrdiff_t>(at + 16 + captured));
        at += 16 + captured;
        if (frame.size() < 34 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 17) continue;
        const std::size_t ihl = (frame[14] & 0x0F) * 4;
        const std::size_t total = (frame[16] << 8) | frame[17];
        const std::uint16_t id = static_cast<std::uint16_t>((frame[18] << 8) | frame[19]);
        const bool more = (frame[20] & 0x20) != 0;
        const std::size_t offset = (((frame[20] & 0x1F) << 8) | frame[21]) * 8;
        Bytes ipPayload(frame.begin() + 14 + static_cast<std::ptrdiff_t>(ihl), frame.begin() + 14 + static_cast<std::ptrdiff_t>(total));
        if (more || offset > 0) {
            pieces[id][offset] = std::move(ipPayload);
            if (more) continue;
            Bytes whole;
            for (auto& [o, piece] : pieces[id]) {
                if (o != whole.size()) break;
                whole.insert(whole.end(), piece.begin(), piece.end());
            }
            pieces.erase(id);
            ipPayload = std::move(whole);
        }
        if (ipPayload.size() >= 8) out.emplace_back(ipPayload.begin() + 8, ipPayload.end());
    }
    return out;
}

TEST(WellFormed, EveryRecordedMessageOfCycloneAndFastDdsPassesUnchanged)
{
    SequenceJumps jumps;
    FragmentGeometry fragments;
    std::size_t messages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VT_FIXTURES_DIR "/traffic")) {
        if (entry.path().extension() != ".pcap") continue;
        std::size_t inFile = 0;
        for (const auto& payload : UdpPayloads(entry.path())) {
            if (payload.size() < 20 || std::memcmp(payload.data(), "RTPS", 4) != 0) continue;
            ++inFile;
            const auto o = Check(payload, fragments);
            EXPECT_FALSE(o.message.has_value()) << entry.path() << " message " << inFile << ": " << testing::PrintToString(o.notes);
            // A recording holds what its readers sent as well.
            jumps.Sent(payload);
            EXPECT_FALSE(jumps.Bound(payload, [](const SenderDrops::Prefix&, const std::string&) {}).has_value())
                << entry.path() << " message " << inFile << " has its sequence numbers cut";
        }
        EXPECT_GT(inFile, 20u) << entry.path();
        messages += inFile;
    }
    EXPECT_GT(messages, 100u);
}

// Submessages Fast DDS reads safely, among them the edge cases of each kind.
TEST(WellFormed, WellFormedEdgeCasesPassUnchanged)
{
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"DATA with inline QoS and no payload (a dispose by key hash)",
         Sub(0x15, 0x02, DataBody(1, Concat({StatusInfo(1, true), Sentinel(true)}), {}))},
        {"big-endian DATA", Sub(0x15, 0x04, DataBody(1, {}, {0, 0, 0, 0, 1, 2, 3, 4}, false), false)},
        {"DATA with a larger octetsToInlineQos", Sub(0x15, 0x04, DataBody(1, {}, Bytes(12, 0), true, 20))},
        {"DATA_FRAG, the last fragment exact", Sub(0x16, 0, FragBody(1, {2, 1, 8, 13}, {}, Bytes(5, 7)))},
        {"DATA_FRAG, the last fragment padded", Sub(0x16, 0, FragBody(1, {2, 1, 8, 13}, {}, Bytes(8, 7)))},
        {"DATA_FRAG, two fragments with inline QoS",
         Sub(0x16, 0x02, FragBody(1, {1, 2, 8, 20}, Concat({StatusInfo(1, true), Sentinel(true)}), Bytes(16, 7)))},
        {"DATA_FRAG, fragment size over the sample's", Sub(0x16, 0, FragBody(1, {1, 1, 64, 12}, {}, Bytes(12, 7)))},
        {"INFO_TS without timestamp", Sub(0x09, 0x02, {})},
        {"INFO_DST", Sub(0x0E, 0, Bytes(12, 0))},
        {"ACKNACK with 256 bits", Sub(0x06, 0, Concat({Bytes(8, 0), Set(8, 256, 8), Bytes(4, 0)}))},
        {"GAP with an empty set", Sub(0x08, 0, Concat({Bytes(8, 0), Bytes{0, 0, 0, 0, 1, 0, 0, 0}, Set(8, 0, 0)}))},
        {"NACK_FRAG with 33 bits", Sub(0x12, 0, Concat({Bytes(16, 0), Set(4, 33, 2), Bytes(4, 0)}))},
        {"HEARTBEAT_FRAG", Sub(0x13, 0, Bytes(24, 0))},
        {"vendor submessage of odd length, last", {0x80, 0x01, 0x00, 0x00, 1, 2, 3}},
    };
    for (const auto& [name, sub] : cases) {
        const auto o = Check(Concat({Header(), Heartbeat(3), sub}));
        EXPECT_FALSE(o.message.has_value()) << name << ": " << testing::PrintToString(o.notes);
    }
}

// Each submessage left out between two HEARTBEATs that stay.
TEST(WellFormed, AMalformedSubmessageIsLeftOutAndTheRestKept)
{
    const bool le = true;
    const Bytes q = Concat({StatusInfo(1, le), Sentinel(le)});
    const std::vector<std::pair<std::string, Bytes>> cases = {
        // What ended the process in Fast DDS 2.9.1: a DATA_FRAG with inline QoS and no payload.
        {"DATA_FRAG with inline QoS, no payload", Sub(0x16, 0x02, FragBody(5, {}, q, {}))},
        {"DATA_FRAG with the sentinel alone, no payload", Sub(0x16, 0x02, FragBody(5, {}, Sentinel(le), {}))},
        {"DATA_FRAG without payload", Sub(0x16, 0, FragBody(5, {}, {}, {}))},
        {"DATA_FRAG, octetsToInlineQos 16", Sub(0x16, 0, FragBody(5, {1, 1, 8, 16, 16}, {}, Bytes(8, 7)))},
        {"DATA_FRAG, octetsToInlineQos past its end", Sub(0x16, 0, FragBody(5, {1, 1, 8, 16, 400}, {}, Bytes(8, 7)))},
        {"DATA_FRAG, sample size 0", Sub(0x16, 0, FragBody(5, {1, 1, 8, 0}, {}, Bytes(8, 7)))},
        {"DATA_FRAG, fragment size 0", Sub(0x16, 0, FragBody(5, {1, 1, 0, 16}, {}, Bytes(8, 7)))},
        {"DATA_FRAG, fragments of 3 bytes", Sub(0x16, 0, FragBody(5, {2, 4, 3, 16}, {}, Bytes(12, 7)))},
        {"DATA_FRAG, fragments of 5 bytes", Sub(0x16, 0, FragBody(5, {1, 1, 5, 15}, {}, Bytes(8, 7)))},
        {"DATA_FRAG, fragment number 0", Sub(0x16, 0, FragBody(5, {0, 1, 8, 16}, {}, Bytes(8, 7)))},
        {"DATA_FRAG, no fragment in it", Sub(0x16, 0, FragBody(5, {1, 0, 8, 16}, {}, Bytes(8, 7)))},
        {"DATA_FRAG, fragment past the end", Sub(0x16, 0, FragBody(5, {3, 1, 8, 16}, {}, Bytes(8, 7)))},
        {"DATA_FRAG, 65535 fragments", Sub(0x16, 0, FragBody(5, {1, 65535, 8, 16}, {}, Bytes(16, 7)))},
        {"DATA_FRAG, claiming 4 GB with one byte", Sub(0x16, 0, FragBody(5, {1, 1, 1024, 0xFFFFFFF0u}, {}, Bytes(4, 7)))},
        {"DATA_FRAG, last fragment short", Sub(0x16, 0, FragBody(5, {2, 1, 8, 13}, {}, Bytes(4, 7)))},
        {"DATA_FRAG, parameter of odd length",
         Sub(0x16, 0x02, FragBody(5, {}, Concat({Bytes{0x71, 0, 3, 0, 0, 0, 1, 0}, Sentinel(le)}), Bytes(8, 7)))},
        {"DATA_FRAG, inline QoS without sentinel", Sub(0x16, 0x02, FragBody(5, {}, StatusInfo(1, le), Bytes(8, 7)))},
        {"DATA, no payload behind the data flag", Sub(0x15, 0x04, DataBody(5, {}, {}))},
        {"DATA, key flag and no key", Sub(0x15, 0x08, DataBody(5, {}, {}))},
        {"DATA, data and key flags", Sub(0x15, 0x0C, DataBody(5, {}, Bytes(8, 0)))},
        {"DATA, inline QoS flag and no list", Sub(0x15, 0x06, DataBody(5, {}, {}))},
        {"DATA, parameter running past its end",
         Sub(0x15, 0x06, DataBody(5, Bytes{0x71, 0, 0x40, 0, 0, 0, 0, 1}, Bytes(8, 0)))},
        {"DATA, octetsToInlineQos 0", Sub(0x15, 0x04, DataBody(5, {}, Bytes(8, 0), le, 0))},
        {"DATA, octetsToInlineQos negative", Sub(0x15, 0x04, DataBody(5, {}, Bytes(8, 0), le, 0xFFF0))},
        {"DATA, shorter than its fixed fields", Sub(0x15, 0x00, Bytes(12, 0))},
        {"HEARTBEAT short", Sub(0x07, 0, Bytes(24, 0))},
        {"HEARTBEAT_FRAG short", Sub(0x13, 0, Bytes(20, 0))},
        {"ACKNACK over 256 bits", Sub(0x06, 0, Concat({Bytes(8, 0), Set(8, 257, 9), Bytes(4, 0)}))},
        {"ACKNACK without its bitmap", Sub(0x06, 0, Concat({Bytes(8, 0), Set(8, 64, 1), Bytes(4, 0)}))},
        {"GAP without its set", Sub(0x08, 0, Bytes(16, 0))},
        {"NACK_FRAG without count", Sub(0x12, 0, Concat({Bytes(16, 0), Set(4, 32, 1)}))},
    };
    for (const auto& [name, sub] : cases) {
        const Bytes message = Concat({Header(), Heartbeat(3), sub, Heartbeat(4)});
        const auto o = Check(message);
        EXPECT_EQ(o.message, Concat({Header(), Heartbeat(3), Heartbeat(4)})) << name;
        EXPECT_EQ(o.notes.size(), 1u) << name;
    }
}

// A length that cannot be trusted, or an INFO_* that what follows depends on: the rest goes.
TEST(WellFormed, AnUntrustedLengthOrMalformedInfoEndsTheMessage)
{
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"length past the end", {0x07, 0x01, 0xFF, 0x00, 0, 0, 0, 0}},
        {"length of no whole words", Sub(0x80, 0, Bytes(5, 0))},
        {"INFO_TS without its timestamp", Sub(0x09, 0, Bytes(4, 0))},
        {"INFO_SRC of 16 bytes", Sub(0x0C, 0, Bytes(16, 0))},
        {"INFO_DST of 8 bytes", Sub(0x0E, 0, Bytes(8, 0))},
    };
    for (const auto& [name, sub] : cases) {
        const auto o = Check(Concat({Header(), Heartbeat(3), sub, Heartbeat(4)}));
        EXPECT_EQ(o.message, Concat({Header(), Heartbeat(3)})) << name;
        EXPECT_EQ(o.notes.size(), 1u) << name;
    }
}

// Fast DDS 2.9.1 aborts on its statistics submessage (0x80, 56 bytes) from a Fast DDS sender unless it
// ends the message; it reads no other vendor's 0x80, nor one of another length.
TEST(WellFormed, AFastDdsStatisticsSubmessageStaysOnlyAsTheMessagesLast)
{
    Bytes fastDds = Header();
    fastDds[6] = 0x01;
    fastDds[7] = 0x0F;
    const Bytes statistics = Sub(0x80, 0, Bytes(56, 0));
    const struct {
        std::string name;
        Bytes message;
        std::optional<Bytes> expected;
    } cases[] = {
        {"not last", Concat({fastDds, Heartbeat(3), statistics, Heartbeat(4)}), Concat({fastDds, Heartbeat(3), Heartbeat(4)})},
        {"followed by a padding byte", Concat({fastDds, statistics, Bytes{0}}), Concat({fastDds, Bytes{0}})},
        {"last", Concat({fastDds, Heartbeat(3), statistics}), std::nullopt},
        {"from another vendor", Concat({Header(), statistics, Heartbeat(4)}), std::nullopt},
        {"of another length", Concat({fastDds, Sub(0x80, 0, Bytes(8, 0)), Heartbeat(4)}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto o = Check(c.message);
        EXPECT_EQ(o.message, c.expected) << c.name;
        EXPECT_EQ(o.notes.size(), c.expected ? 1u : 0u) << c.name;
    }
}

TEST(WellFormed, AKeyOnlyFragmentBecomesAGapOfItsSample)
{
    for (const bool little : {true, false}) {
        const Bytes frag = Sub(0x16, 0x04 | 0x08, FragBody(7, {2, 1, 8, 16}, {}, Bytes(8, 7), little), little);
        const auto o = Check(Concat({Header(), frag}));
        ASSERT_TRUE(o.message.has_value());
        Bytes gapBody = Ids(7, little);
        Put32(gapBody, 0, little);
        Put32(gapBody, 8, little);
        Put32(gapBody, 0, little);
        EXPECT_EQ(*o.message, Concat({Header(), Sub(0x08, 0, gapBody, little)})) << little;
    }
}

// What the layer hands Fast DDS, message by message.
class Handed : public eprosima::fastdds::rtps::TransportReceiverInterface {
public:
    void OnDataReceived(const eprosima::fastrtps::rtps::octet* data, std::uint32_t size,
                        const eprosima::fastrtps::rtps::Locator_t&, const eprosima::fastrtps::rtps::Locator_t&) override
    {
        messages.emplace_back(data, data + size);
    }
    std::vector<Bytes> messages;
};

// Fast DDS 2.9.1 reads the byte after the RTPS header, past a message that is a header alone: none such
// reaches it, as received or once the check has left nothing else in it.
TEST(WellFormed, AMessageOfItsHeaderAloneIsNotHandedOn)
{
    WellFormedTransportDescriptor descriptor(std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>(),
                                             std::make_shared<SenderDrops>(), std::make_shared<PaddedSamples>(),
                                             std::make_shared<WriterNumbering>());
    std::unique_ptr<eprosima::fastdds::rtps::TransportInterface> transport(descriptor.create_transport());
    auto& layer = dynamic_cast<eprosima::fastdds::rtps::ChainingTransport&>(*transport);
    Handed handed;
    const eprosima::fastrtps::rtps::Locator_t locator;
    for (const Bytes& message : {Header(), Concat({Header(), Sub(0x07, 0, Bytes(8, 0))}), Concat({Header(), Heartbeat(3)})})
        layer.receive(&handed, message.data(), static_cast<std::uint32_t>(message.size()), locator, locator);
    ASSERT_EQ(handed.messages.size(), 1u);
    EXPECT_EQ(handed.messages[0], Concat({Header(), Heartbeat(3)}));
}

TEST(WellFormed, DropsAreNamedBySenderWithINFO_SRCHonoured)
{
    Bytes infoSrc = {0, 0, 0, 0, 2, 3, 0x01, 0x0F};
    for (std::uint8_t i = 0; i < 12; ++i) infoSrc.push_back(static_cast<std::uint8_t>(0x50 + i));
    const Bytes bad = Sub(0x07, 0, Bytes(8, 0));
    std::vector<SenderDrops::Prefix> senders;
    FragmentGeometry fragments;
    KeepWellFormed(Concat({Header(0xA0), bad, Sub(0x0C, 0, infoSrc), bad}),
                   [&](const SenderDrops::Prefix& p, const std::string&) { senders.push_back(p); }, fragments);
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(senders[0][0], 0xA0);
    EXPECT_EQ(senders[1][0], 0x50);
}

TEST(WellFormed, SenderRecordStaysBoundedUnderManySenders)
{
    SenderDrops drops;
    const std::size_t senders = SenderDrops::kMaxSenders + 500;
    for (std::size_t i = 0; i < senders; ++i) {
        SenderDrops::Prefix p{};
        std::memcpy(p.data(), &i, sizeof i);
        drops.Note(p, "x");
        drops.Note(p, "x");
    }
    SenderDrops::Prefix first{};
    SenderDrops::Prefix late{};
    const std::size_t lateIndex = senders - 1;
    std::memcpy(late.data(), &lateIndex, sizeof lateIndex);
    EXPECT_EQ(drops.DropsOf(first), 2u);
    EXPECT_EQ(drops.DropsOf(late), 0u);  // counted with the others, not recorded by name
    EXPECT_EQ(drops.Total(), 2 * senders);
}

// A HEARTBEAT of writer `writerByte` from the header's sender, with firstSN and lastSN.
Bytes HeartbeatOf(std::uint8_t writerByte, std::uint64_t first, std::uint64_t last, bool little = true)
{
    Bytes b;
    Put32(b, 0, little);
    b.insert(b.end(), {0x00, 0x00, writerByte, 0x02});
    for (const auto sn : {first, last}) {
        Put32(b, static_cast<std::uint32_t>(sn >> 32), little);
        Put32(b, static_cast<std::uint32_t>(sn), little);
    }
    Put32(b, 1, little);
    return Sub(0x07, 0, b, little);
}

Bytes GapOf(std::uint8_t writerByte, std::uint64_t start, std::uint64_t base, bool little = true)
{
    Bytes b;
    Put32(b, 0, little);
    b.insert(b.end(), {0x00, 0x00, writerByte, 0x02});
    for (const auto sn : {start, base}) {
        Put32(b, static_cast<std::uint32_t>(sn >> 32), little);
        Put32(b, static_cast<std::uint32_t>(sn), little);
    }
    Put32(b, 32, little);
    Put32(b, 0xFFFFFFFF, little);
    return Sub(0x08, 0, b, little);
}

// What this participant sends as its reader of writer `writerByte` (of the prefix Header() carries)
// acknowledges every sequence number up to `acked`.
Bytes AckNackOf(std::uint8_t writerByte, std::uint64_t acked, std::uint8_t prefixByte = 0xA0)
{
    Bytes writerPrefix;
    for (std::uint8_t i = 0; i < 12; ++i) writerPrefix.push_back(static_cast<std::uint8_t>(prefixByte + i));
    Bytes b;
    Put32(b, 0x00000107, true);
    b.insert(b.end(), {0x00, 0x00, writerByte, 0x02});
    Put32(b, static_cast<std::uint32_t>((acked + 1) >> 32), true);
    Put32(b, static_cast<std::uint32_t>(acked + 1), true);
    Put32(b, 0, true);  // numBits
    Put32(b, 1, true);  // count
    return Concat({Header(0xC0), Sub(0x0E, 0, writerPrefix), Sub(0x06, 0, b)});
}

// The firstSN of the little-endian HEARTBEAT after a message's header.
std::uint64_t FirstSnOf(const Bytes& m)
{
    const auto word = [&](std::size_t at) {
        return std::uint64_t{m[at]} | std::uint64_t{m[at + 1]} << 8 | std::uint64_t{m[at + 2]} << 16 | std::uint64_t{m[at + 3]} << 24;
    };
    return word(32) << 32 | word(36);
}

Bytes Padding(Bytes submessage)
{
    submessage[0] = 0x01;
    return submessage;
}

// Fast DDS steps over every sequence number a HEARTBEAT or GAP moves a reliable reader past, and keeps
// each number a GAP names ahead of the reader: how far past what its readers acknowledged a writer's
// HEARTBEATs and GAPs may name numbers is bounded, as is what Fast DDS steps over for one writer at once.
TEST(SequenceJumps, HeartbeatsAndGapsNameNumbersAtMostSoFarPastWhatTheReadersAcknowledged)
{
    constexpr std::uint64_t reach = SequenceJumps::kMostAhead;
    constexpr std::uint64_t most = SequenceJumps::kMostAtOnce;
    constexpr std::uint64_t far = std::uint64_t{1} << 40;
    constexpr std::uint64_t acked = 10'000'000;
    const auto gapWithBits = [](std::uint8_t writerByte, std::uint64_t start, std::uint64_t base, std::uint32_t bits, bool little) {
        Bytes gap = GapOf(writerByte, start, base, little);
        Bytes numBits;
        Put32(numBits, bits, little);
        std::copy(numBits.begin(), numBits.end(), gap.end() - 8);
        return gap;
    };
    for (const bool little : {true, false}) {
        const struct {
            std::string name;
            std::optional<std::uint64_t> acked;  // by the reader of writer 1
            Bytes submessages;
            std::optional<Bytes> expected;
            bool cut;  // told as cut
        } cases[] = {
            {"heartbeat within reach, nothing acknowledged", {}, HeartbeatOf(1, 100, 200, little), {}, false},
            {"heartbeat far ahead, nothing acknowledged", {}, HeartbeatOf(1, far, far, little), HeartbeatOf(1, most + 1, far, little),
             true},
            {"heartbeat within reach of what was acknowledged", acked, HeartbeatOf(1, acked + 500, far, little), {}, false},
            {"heartbeat far ahead of what was acknowledged", acked, HeartbeatOf(1, far, far, little),
             HeartbeatOf(1, acked + most + 1, far, little), true},
            {"heartbeat of another writer", acked, HeartbeatOf(2, acked + 500, far, little), HeartbeatOf(2, most + 1, far, little),
             true},
            {"gap on from what was acknowledged, within reach", acked, GapOf(1, acked + 1, acked + 1000, little), {}, false},
            {"gap on from what was acknowledged, too long", acked, GapOf(1, acked + 1, far, little),
             gapWithBits(1, acked + 1, acked + most + 1, 0, little), true},
            // Fast DDS steps over what a reader acknowledged too (and another reader may not have).
            {"gap over what was acknowledged, too long to step over", acked, GapOf(1, 1, acked, little),
             gapWithBits(1, 1, most + 1, 0, little), true},
            {"gap far ahead", acked, GapOf(1, acked + 2 * reach, acked + 2 * reach + 10, little),
             Padding(GapOf(1, acked + 2 * reach, acked + 2 * reach + 10, little)), true},
            {"gap whose bitmap runs past the reach", acked, gapWithBits(1, acked + reach - 10, acked + reach - 5, 32, little),
             gapWithBits(1, acked + reach - 10, acked + reach - 5, 6, little), true},
            // Each writer spends its own allowance, however many share the message.
            {"writers of one message", {},
             Concat({HeartbeatOf(2, 20001, 20001, little), HeartbeatOf(3, 20001, 20001, little), GapOf(4, 1, 9, little),
                     HeartbeatOf(2, most + 1, most + 1, little), HeartbeatOf(7, 2, 2, little)}),
             {}, false},
        };
        for (const auto& c : cases) {
            SequenceJumps jumps;
            if (c.acked) jumps.Sent(AckNackOf(1, *c.acked));
            std::vector<std::string> notes;
            const auto out = jumps.Bound(Concat({Header(), c.submessages}),
                                         [&](const SenderDrops::Prefix&, const std::string& what) { notes.push_back(what); });
            EXPECT_EQ(out, c.expected ? std::optional<Bytes>(Concat({Header(), *c.expected})) : std::nullopt) << c.name << ", " << little;
            EXPECT_EQ(notes.empty(), !c.cut) << c.name << ", " << little;
        }
    }
}

// However many HEARTBEATs or GAPs Fast DDS ignores (an old count, INFO_DST naming another participant,
// a reader that does not exist), readers are moved on only so far past what they acknowledged; a writer
// far ahead is caught up as its reader acknowledges each step and its allowance refills.
TEST(SequenceJumps, WhatTheReadersDidNotAcknowledgeMovesNothingOn)
{
    constexpr std::uint64_t reach = SequenceJumps::kMostAhead;
    SequenceJumps jumps;
    const auto start = SequenceJumps::Clock::now();
    const auto firstOf = [&](std::uint64_t first, SequenceJumps::Clock::time_point now) {
        const Bytes heartbeat = HeartbeatOf(1, first, first);
        const auto out = jumps.Bound(Concat({Header(), heartbeat}), [](const SenderDrops::Prefix&, const std::string&) {}, now);
        return FirstSnOf(out ? *out : Concat({Header(), heartbeat}));
    };
    jumps.Sent(AckNackOf(1, 100));
    std::uint64_t furthest = 0;
    for (std::uint64_t i = 1; i <= 500; ++i) {
        const std::uint64_t cut = firstOf(100 + i * reach, start);
        EXPECT_LE(cut, 101 + reach) << i;
        furthest = std::max(furthest, cut);
    }
    EXPECT_EQ(firstOf(100 + 500 * reach + 1, start), furthest);
    // Its reader acknowledges where the cut heartbeats took it: the next steps, as the allowance refills.
    jumps.Sent(AckNackOf(1, furthest - 1));
    const auto later = start + std::chrono::seconds(1);
    const std::uint64_t next = firstOf(100 + 500 * reach + 1, later);
    EXPECT_EQ(next, furthest + SequenceJumps::kMostAtOnce);
    // An acknowledgement of another writer, or to another participant, tells nothing of this one: however
    // much allowance comes, the reader is taken no further than the reach past what it acknowledged.
    jumps.Sent(AckNackOf(2, 100 * reach));
    jumps.Sent(AckNackOf(1, 100 * reach, 0x50));
    EXPECT_EQ(firstOf(100 + 500 * reach + 1, later + std::chrono::seconds(10)), furthest + reach);
}

// What Fast DDS steps over for a writer, by its HEARTBEATs' new ground and its GAPs, is a budget of the
// writer's own refilled with time, however fast its readers acknowledge; another writer's is untouched.
TEST(SequenceJumps, EachWritersStepsAreBudgetedApart)
{
    constexpr std::uint64_t most = SequenceJumps::kMostAtOnce;
    SequenceJumps jumps;
    const auto start = SequenceJumps::Clock::now();
    std::map<std::uint8_t, std::uint64_t> acked;
    // Messages of the writer, each taking its reader as far on as allowed (by a heartbeat or a gap) and
    // the reader acknowledging that.
    const auto movedBy = [&](std::uint8_t writer, SequenceJumps::Clock::time_point now, bool gaps) {
        std::uint64_t moved = 0;
        for (int i = 0; i < 200; ++i) {
            std::uint64_t& reader = acked[writer];
            jumps.Sent(AckNackOf(writer, reader));
            const Bytes message = Concat({Header(), gaps ? GapOf(writer, reader + 1, reader + most / 4)
                                                         : HeartbeatOf(writer, reader + most / 4, reader + most / 4)});
            const auto out = jumps.Bound(message, [](const SenderDrops::Prefix&, const std::string&) {}, now);
            const Bytes& kept = out ? *out : message;
            if (kept[20] == 0x01) continue;  // nothing left: padding
            const auto word = [&](std::size_t at) {
                return std::uint64_t{kept[at]} | std::uint64_t{kept[at + 1]} << 8 | std::uint64_t{kept[at + 2]} << 16 |
                       std::uint64_t{kept[at + 3]} << 24;
            };
            // A HEARTBEAT's firstSN, or a GAP's gapList base: one past where the reader is taken.
            const std::uint64_t reached = (gaps ? (word(40) << 32 | word(44)) : (word(32) << 32 | word(36))) - 1;
            moved += reached - reader;
            reader = reached;
        }
        return moved;
    };
    EXPECT_EQ(movedBy(1, start, false), most);
    EXPECT_EQ(movedBy(1, start, false), 0u);
    EXPECT_EQ(movedBy(1, start, true), 0u);
    EXPECT_EQ(movedBy(2, start, true), most);
    EXPECT_EQ(movedBy(3, start, false), most);
    EXPECT_NEAR(double(movedBy(1, start + std::chrono::milliseconds(100), false)), 0.1 * double(SequenceJumps::kMostPerSecond), 1);
}

TEST(SequenceJumps, WritersKeptStayBounded)
{
    SequenceJumps jumps;
    for (std::size_t i = 0; i < SequenceJumps::kMaxWriters + 100; ++i)
        jumps.Sent(AckNackOf(static_cast<std::uint8_t>(i), 1000, static_cast<std::uint8_t>(i >> 8)));
    EXPECT_EQ(jumps.WritersKept(), SequenceJumps::kMaxWriters);
}

// Fast DDS 2.9.1 keeps the index of each missing fragment at the fragment's offset rounded up to 4:
// the sample size it is handed puts every index inside its own fragment.
TEST(FragmentGeometry, TheSizeToldPutsEveryIndexInsideItsFragment)
{
    const struct {
        std::uint32_t fragmentSize;
        std::uint32_t sampleSize;
        std::optional<std::uint32_t> told;
    } cases[] = {
        {1024, 4096, 4096}, {1024, 4097, 4100}, {1024, 4098, 4100}, {1024, 4099, 4100}, {1024, 4100, 4100},
        {4089, 4092, 4096}, {4089, 4096, 4096}, {1344, 1345, 1348}, {1344, 65537, 65537}, {65535, 65536, 65540},
        {7, 8, 12},         {6, 13, 16},        {4, 6, 8},          {1024, 2, 4},       {5, 5, 5},
        {5, 10, {}},        {5, 12, {}},        {3, 12, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FragmentGeometry::SizeToTell(c.fragmentSize, c.sampleSize), c.told) << c.fragmentSize << ", " << c.sampleSize;
}

Guid WriterOf(std::uint8_t prefixByte = 0xA0)
{
    Guid writer{};
    for (std::uint8_t i = 0; i < 12; ++i) writer[i] = static_cast<std::uint8_t>(prefixByte + i);
    writer[14] = 0x01;
    writer[15] = 0x02;
    return writer;
}

// A sample 1 byte past a multiple of its fragment size: each fragment is handed on with the sample
// size that makes every index fit, its last fragment made up to it with zeros; readers take it at its
// true size.
TEST(WellFormed, ASampleWhoseLastIndexWouldLieOutsideItIsHandedOnPadded)
{
    for (const bool little : {true, false}) {
        FragmentGeometry fragments;
        const auto first = Check(Concat({Header(), Sub(0x16, 0, FragBody(7, {1, 1, 1024, 4097}, {}, Bytes(1024, 7), little), little)}),
                                 fragments);
        EXPECT_EQ(first.message, Concat({Header(), Sub(0x16, 0, FragBody(7, {1, 1, 1024, 4100}, {}, Bytes(1024, 7), little), little)}));
        const auto last = Check(Concat({Header(), Sub(0x16, 0, FragBody(7, {5, 1, 1024, 4097}, {}, Bytes{9}, little), little)}),
                                fragments);
        EXPECT_EQ(last.message, Concat({Header(), Sub(0x16, 0, FragBody(7, {5, 1, 1024, 4100}, {}, Bytes{9, 0, 0, 0}, little), little)}));
        EXPECT_TRUE(first.notes.empty() && last.notes.empty());
        EXPECT_EQ(fragments.Padded().TrueSize(WriterOf(), 7, 4100), 4097u);
        EXPECT_EQ(fragments.Padded().TrueSize(WriterOf(), 7, 4097), std::nullopt);
        EXPECT_EQ(fragments.Padded().TrueSize(WriterOf(), 8, 4100), std::nullopt);
    }
}

// After fragments of one geometry, a fragment of the same writer and sequence number in another is
// dropped; fragments of other samples are not.
TEST(WellFormed, AFragmentOfAnotherGeometryThanItsSamplesFirstIsDropped)
{
    const struct {
        std::string name;
        Bytes message;
        bool dropped;
    } cases[] = {
        {"fragment 4 of a sample of 32 in fragments of 8", Concat({Header(), Sub(0x16, 0, FragBody(9, {4, 1, 8, 32}, {}, Bytes(8, 7)))}), true},
        {"another sample size", Concat({Header(), Sub(0x16, 0, FragBody(9, {2, 1, 1024, 4000}, {}, Bytes(1024, 7)))}), true},
        {"another fragment size", Concat({Header(), Sub(0x16, 0, FragBody(9, {2, 1, 512, 4096}, {}, Bytes(512, 7)))}), true},
        {"the same geometry", Concat({Header(), Sub(0x16, 0, FragBody(9, {4, 1, 1024, 4096}, {}, Bytes(1024, 7)))}), false},
        {"another sequence number", Concat({Header(), Sub(0x16, 0, FragBody(10, {4, 1, 8, 32}, {}, Bytes(8, 7)))}), false},
        {"another writer", Concat({Header(0x30), Sub(0x16, 0, FragBody(9, {4, 1, 8, 32}, {}, Bytes(8, 7)))}), false},
    };
    for (const auto& c : cases) {
        FragmentGeometry fragments;
        for (std::uint32_t first = 1; first <= 3; ++first)
            EXPECT_FALSE(Check(Concat({Header(), Sub(0x16, 0, FragBody(9, {first, 1, 1024, 4096}, {}, Bytes(1024, 7)))}), fragments).message);
        const auto o = Check(c.message, fragments);
        EXPECT_EQ(o.message.has_value(), c.dropped) << c.name;
        EXPECT_EQ(o.notes.size(), c.dropped ? 1u : 0u) << c.name;
        if (c.dropped) {
            EXPECT_EQ(*o.message, Header()) << c.name;
        }
    }
}

TEST(FragmentGeometry, SamplesKeptStayBounded)
{
    FragmentGeometry fragments;
    for (std::uint64_t sn = 1; sn <= FragmentGeometry::kMaxSamples + 100; ++sn) EXPECT_TRUE(fragments.Agrees(WriterOf(), sn, 1024, 4096));
    EXPECT_EQ(fragments.SamplesKept(), FragmentGeometry::kMaxSamples);
    // The least recently seen is forgotten first.
    EXPECT_FALSE(fragments.Agrees(WriterOf(), FragmentGeometry::kMaxSamples + 100, 8, 32));
    EXPECT_TRUE(fragments.Agrees(WriterOf(), 1, 8, 32));
}

}  // namespace
}  // namespace mw
