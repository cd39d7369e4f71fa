// Remote writers' sequence numbers as Fast DDS is handed them: counted from the first message of each
// discovered writer, and given back to the writer in acknowledgements and to the readers' takers.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "middleware/transport/udp/WriterNumbering.h"

namespace mw {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& b, std::uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * (little ? i : 3 - i))));
}

void PutSn(Bytes& b, std::uint64_t sn, bool little)
{
    Put32(b, static_cast<std::uint32_t>(sn >> 32), little);
    Put32(b, static_cast<std::uint32_t>(sn), little);
}

constexpr std::uint8_t kWriterPrefix = 0xA0;
constexpr std::uint8_t kReaderPrefix = 0xC0;

Bytes Header(std::uint8_t prefixByte = kWriterPrefix)
{
    Bytes b = {'R', 'T', 'P', 'S', 2, 3, 0x01, 0x10};
    for (std::uint8_t i = 0; i < 12; ++i) b.push_back(static_cast<std::uint8_t>(prefixByte + i));
    return b;
}

Bytes Sub(std::uint8_t id, const Bytes& body, bool little)
{
    Bytes sub = {id, static_cast<std::uint8_t>(little ? 0x01 : 0x00)};
    const auto length = static_cast<std::uint16_t>(body.size());
    sub.push_back(static_cast<std::uint8_t>(little ? length : length >> 8));
    sub.push_back(static_cast<std::uint8_t>(little ? length >> 8 : length));
    sub.insert(sub.end(), body.begin(), body.end());
    return sub;
}

Bytes Ids(std::uint8_t writerByte, bool little)
{
    Bytes b;
    Put32(b, 0, little);
    b.insert(b.end(), {0x00, 0x00, writerByte, 0x02});
    return b;
}

Bytes Data(std::uint8_t writerByte, std::uint64_t sn, bool little)
{
    Bytes b{0, 0};
    b.push_back(static_cast<std::uint8_t>(little ? 16 : 0));
    b.push_back(static_cast<std::uint8_t>(little ? 0 : 16));
    const Bytes ids = Ids(writerByte, little);
    b.insert(b.end(), ids.begin(), ids.end());
    PutSn(b, sn, little);
    b.insert(b.end(), {0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4});  // encapsulation and a payload
    return Sub(0x15, b, little);
}

Bytes Heartbeat(std::uint8_t writerByte, std::uint64_t first, std::uint64_t last, bool little)
{
    Bytes b = Ids(writerByte, little);
    PutSn(b, first, little);
    PutSn(b, last, little);
    Put32(b, 1, little);
    return Sub(0x07, b, little);
}

Bytes HeartbeatFrag(std::uint8_t writerByte, std::uint64_t sn, bool little)
{
    Bytes b = Ids(writerByte, little);
    PutSn(b, sn, little);
    Put32(b, 3, little);
    Put32(b, 1, little);
    return Sub(0x13, b, little);
}

Bytes Gap(std::uint8_t writerByte, std::uint64_t start, std::uint64_t base, std::uint32_t bits, std::uint32_t bitmap, bool little)
{
    Bytes b = Ids(writerByte, little);
    PutSn(b, start, little);
    PutSn(b, base, little);
    Put32(b, bits, little);
    if (bits > 0) Put32(b, bitmap, little);
    return Sub(0x08, b, little);
}

// What this participant sends to the writer's participant: INFO_DST, then an ACKNACK or a NACK_FRAG.
Bytes InfoDst(bool little)
{
    Bytes b;
    for (std::uint8_t i = 0; i < 12; ++i) b.push_back(static_cast<std::uint8_t>(kWriterPrefix + i));
    return Sub(0x0E, b, little);
}

Bytes AckNack(std::uint8_t writerByte, std::uint64_t base, bool little)
{
    Bytes b = Ids(writerByte, little);
    PutSn(b, base, little);
    Put32(b, 32, little);
    Put32(b, 0x80000000, little);
    Put32(b, 1, little);
    return Sub(0x06, b, little);
}

Bytes NackFrag(std::uint8_t writerByte, std::uint64_t sn, bool little)
{
    Bytes b = Ids(writerByte, little);
    PutSn(b, sn, little);
    Put32(b, 1, little);
    Put32(b, 0, little);
    Put32(b, 1, little);
    return Sub(0x12, b, little);
}

Bytes Message(std::initializer_list<Bytes> submessages, std::uint8_t prefixByte = kWriterPrefix)
{
    Bytes m = Header(prefixByte);
    for (const auto& s : submessages) m.insert(m.end(), s.begin(), s.end());
    return m;
}

Guid WriterGuid(std::uint8_t writerByte)
{
    Guid writer{};
    for (std::uint8_t i = 0; i < 12; ++i) writer[i] = static_cast<std::uint8_t>(kWriterPrefix + i);
    writer[14] = writerByte;
    writer[15] = 0x02;
    return writer;
}

Bytes Inbound(WriterNumbering& numbering, const Bytes& message)
{
    const auto out = numbering.Inbound(message);
    return out ? *out : message;
}

constexpr std::uint64_t kFar = 30'000'000'000ull;  // past 32 bits

// A submessage of a builtin writer (discovery's): its writerId's kind, at `kindAt`, made 0xC2.
Bytes Builtin(Bytes submessage, std::size_t kindAt)
{
    submessage[kindAt] = 0xC2;
    return submessage;
}

// A writer met far into its numbers is numbered from its first message, discovered yet or not: exactly
// from the firstSN of a HEARTBEAT in it, else with room below for what its later HEARTBEATs may still
// announce; what lies below cannot be told and is left out; builtin writers keep their numbers.
TEST(WriterNumbering, AWriterIsNumberedFromItsFirstMessage)
{
    constexpr std::uint64_t leeway = WriterNumbering::kLeeway;
    for (const bool little : {true, false}) {
        const struct {
            std::string name;
            Bytes first;  // the writer's first message
            Bytes firstAs;
            Bytes later;
            Bytes laterAs;
        } cases[] = {
            {"a heartbeat, then a sample", Message({Heartbeat(1, kFar, kFar + 5, little)}), Message({Heartbeat(1, 1, 6, little)}),
             Message({Data(1, kFar + 6, little)}), Message({Data(1, 7, little)})},
            {"a sample with its heartbeat", Message({Data(1, kFar + 9, little), Heartbeat(1, kFar, kFar + 9, little)}),
             Message({Data(1, 10, little), Heartbeat(1, 1, 10, little)}), Message({HeartbeatFrag(1, kFar + 10, little)}),
             Message({HeartbeatFrag(1, 11, little)})},
            {"a sample alone, then its history", Message({Data(1, kFar, little)}), Message({Data(1, leeway + 1, little)}),
             Message({Heartbeat(1, kFar - 100, kFar, little)}), Message({Heartbeat(1, leeway + 1 - 100, leeway + 1, little)})},
            {"a heartbeat, then older samples and heartbeats", Message({Heartbeat(1, kFar, kFar, little)}),
             Message({Heartbeat(1, 1, 1, little)}),
             Message({Data(1, kFar - 1, little), Heartbeat(1, kFar - 3, kFar - 2, little), Data(1, kFar, little)}),
             Message({Heartbeat(1, 1, 0, little), Data(1, 1, little)})},
            {"gaps over the start, the bitmap shifted", Message({Heartbeat(1, kFar, kFar, little)}),
             Message({Heartbeat(1, 1, 1, little)}),
             Message({Gap(1, kFar - 10, kFar - 2, 8, 0xF0000000, little), Gap(1, kFar - 10, kFar - 3, 1, 0x80000000, little)}),
             Message({Gap(1, 1, 1, 8, 0xC0000000, little)})},
            {"a writer met at its start", Message({Heartbeat(1, 1, 9, little)}), Message({Heartbeat(1, 1, 9, little)}),
             Message({Data(1, 10, little)}), Message({Data(1, 10, little)})},
            {"a writer discovery has not announced yet", Message({Heartbeat(2, kFar, kFar, little)}),
             Message({Heartbeat(2, 1, 1, little)}), Message({Data(2, kFar + 1, little)}), Message({Data(2, 2, little)})},
            {"a builtin writer", Message({Builtin(Heartbeat(1, kFar, kFar, little), 11)}),
             Message({Builtin(Heartbeat(1, kFar, kFar, little), 11)}), Message({Builtin(Data(1, kFar + 1, little), 15)}),
             Message({Builtin(Data(1, kFar + 1, little), 15)})},
        };
        for (const auto& c : cases) {
            WriterNumbering numbering;
            numbering.Discovered(WriterGuid(1));
            EXPECT_EQ(Inbound(numbering, c.first), c.firstAs) << c.name << ", " << little;
            EXPECT_EQ(Inbound(numbering, c.later), c.laterAs) << c.name << ", " << little;
        }
    }
}

// Every number that leaves the participant goes back to the writer's own: ACKNACKs and NACK_FRAGs to the
// writer's participant, and the numbers readers hand out. Fast DDS's first ACKNACK, of base 0, stays so.
TEST(WriterNumbering, NumbersLeaveAsTheWriterGaveThem)
{
    for (const bool little : {true, false}) {
        WriterNumbering numbering;
        numbering.Discovered(WriterGuid(1));
        numbering.Discovered(WriterGuid(3));
        EXPECT_EQ(Inbound(numbering, Message({Heartbeat(1, kFar, kFar + 5, little)})), Message({Heartbeat(1, 1, 6, little)}));
        // Writer 3 has sent nothing yet, writer 2 is unknown.
        const Bytes sent = Message({InfoDst(little), AckNack(1, 4, little), NackFrag(1, 6, little), AckNack(1, 0, little),
                                    AckNack(3, 4, little), AckNack(2, 4, little)},
                                   kReaderPrefix);
        EXPECT_EQ(numbering.Outbound(sent),
                  Message({InfoDst(little), AckNack(1, kFar + 3, little), NackFrag(1, kFar + 5, little), AckNack(1, 0, little),
                           AckNack(3, 4, little), AckNack(2, 4, little)},
                          kReaderPrefix))
            << little;
        // Without INFO_DST a message names no remote writer.
        EXPECT_EQ(numbering.Outbound(Message({AckNack(1, 4, little)}, kReaderPrefix)), std::nullopt);
        EXPECT_EQ(numbering.ToWire(WriterGuid(1), 6), std::int64_t(kFar + 5));
        EXPECT_EQ(numbering.ToWire(WriterGuid(2), 6), 6);  // never seen
        EXPECT_EQ(numbering.ToWire(WriterGuid(1), -4294967296ll), -4294967296ll);  // no number
    }
}

// Fast DDS resumes a writer that comes back where it left it: a writer removed and discovered again
// keeps its numbering, and its readers' takers still translate what they take after the removal.
TEST(WriterNumbering, AWriterRemovedAndDiscoveredAgainKeepsItsNumbering)
{
    WriterNumbering numbering;
    numbering.Discovered(WriterGuid(1));
    EXPECT_EQ(Inbound(numbering, Message({Heartbeat(1, kFar, kFar, true)})), Message({Heartbeat(1, 1, 1, true)}));
    numbering.Removed(WriterGuid(1));
    EXPECT_EQ(numbering.ToWire(WriterGuid(1), 1), std::int64_t(kFar));
    numbering.Discovered(WriterGuid(1));
    EXPECT_EQ(Inbound(numbering, Message({Data(1, kFar + 100, true)})), Message({Data(1, 101, true)}));
    // Past the writers remembered, the oldest removed is forgotten.
    for (std::size_t i = 0; i < WriterNumbering::kMaxGone + 1; ++i) {
        Guid other = WriterGuid(9);
        other[0] = static_cast<std::uint8_t>(i);
        other[1] = static_cast<std::uint8_t>(i >> 8);
        other[2] = static_cast<std::uint8_t>(i >> 16);
        numbering.Discovered(other);
        Bytes heartbeat = Message({Heartbeat(9, 5, 5, true)});
        std::copy(other.begin(), other.begin() + 12, heartbeat.begin() + 8);
        numbering.Inbound(heartbeat);
        numbering.Removed(other);
    }
    EXPECT_EQ(numbering.WritersKept(), 1 + WriterNumbering::kMaxGone);
}

// Anyone can send in any writer's name: writers discovery has not announced are kept up to a bound, the
// one seen longest ago forgotten first, never one discovery announced.
TEST(WriterNumbering, WritersNotDiscoveredStayBounded)
{
    WriterNumbering numbering;
    numbering.Discovered(WriterGuid(1));
    EXPECT_EQ(Inbound(numbering, Message({Heartbeat(1, kFar, kFar, true)})), Message({Heartbeat(1, 1, 1, true)}));
    for (std::size_t i = 0; i < WriterNumbering::kMaxUndiscovered + 10; ++i) {
        Bytes heartbeat = Message({Heartbeat(9, kFar, kFar, true)});
        heartbeat[8] = static_cast<std::uint8_t>(i);
        heartbeat[9] = static_cast<std::uint8_t>(i >> 8);
        heartbeat[10] = static_cast<std::uint8_t>(i >> 16);
        numbering.Inbound(heartbeat);
    }
    EXPECT_EQ(numbering.WritersKept(), 1 + WriterNumbering::kMaxUndiscovered);
    EXPECT_EQ(Inbound(numbering, Message({Data(1, kFar + 1, true)})), Message({Data(1, 2, true)}));
}

}  // namespace
}  // namespace mw
