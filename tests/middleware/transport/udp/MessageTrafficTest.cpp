// What the receive queue reads of an RTPS message: the writers of its heartbeats and the sequence
// numbers of its samples and gaps (the highest of each writer), by the header's GUID prefix or an INFO_SRC's, in either byte order;
// anything else it carries, or cannot name, marks it unlisted.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TrafficMessages.h"
#include "middleware/transport/udp/MessageTraffic.h"

namespace mw {
namespace {

using testing::TrafficMessage;

WriterGuid Guid(std::uint8_t participant, std::uint32_t entity)
{
    WriterGuid guid{};
    guid[0] = participant;
    std::memcpy(&guid[12], &entity, sizeof entity);
    return guid;
}

struct Read {
    bool heartbeat = false;
    std::vector<WriterGuid> heartbeatWriters;
    std::vector<std::string> samples;  // "participant.entity:latest/latest fragment"
    bool unlisted = false;
    bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* os)
{
    *os << "heartbeat " << r.heartbeat << " writers " << r.heartbeatWriters.size() << " samples";
    for (const auto& s : r.samples) *os << " " << s;
    *os << " unlisted " << r.unlisted;
}

Read ReadOf(const std::vector<std::uint8_t>& message)
{
    const MessageTraffic traffic = TrafficOf(message.data(), static_cast<std::uint32_t>(message.size()));
    Read read{traffic.heartbeat, {}, {}, traffic.unlisted};
    read.heartbeatWriters.assign(traffic.heartbeatWriters.begin(), traffic.heartbeatWriters.begin() + traffic.heartbeatWriterCount);
    for (std::size_t i = 0; i < traffic.samplesCount; ++i) {
        const auto& s = traffic.samples[i];
        std::uint32_t entity = 0;
        std::memcpy(&entity, &s.writer[12], sizeof entity);
        read.samples.push_back(std::to_string(s.writer[0]) + "." + std::to_string(entity) + ":" + std::to_string(s.latest) +
                               "/" + std::to_string(s.latestFragment));
    }
    return read;
}

TEST(MessageTraffic, HeartbeatWritersAndSequenceNumbersAreReadFromTheSubmessages)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> message;
        Read read;
    };
    std::vector<Case> cases = {
        {"timestamped data", TrafficMessage(3).Add(0x09, 8).Data(7, 42).bytes, {false, {}, {"3.7:42/0"}, false}},
        {"data and a heartbeat", TrafficMessage(3).Data(7, 42).Heartbeat(7).bytes, {true, {Guid(3, 7)}, {"3.7:42/0"}, false}},
        {"big-endian", TrafficMessage(3).Data(7, (std::uint64_t{1} << 32) + 5, false).Heartbeat(7, false).bytes,
         {true, {Guid(3, 7)}, {"3.7:4294967301/0"}, false}},
        {"a fragment and a gap", TrafficMessage(3).DataFrag(7, 9).Gap(8, 4).bytes, {false, {}, {"3.7:0/9", "3.8:4/0"}, false}},
        {"a heartbeat of fragments", TrafficMessage(3).Add(0x13, 24).bytes, {true, {Guid(3, 0)}, {}, false}},
        {"padding and a destination", TrafficMessage(3).Add(0x01, 8).Add(0x0E, 12).Data(7, 1).bytes,
         {false, {}, {"3.7:1/0"}, false}},
        {"another source", TrafficMessage(3).Heartbeat(1).InfoSource(4).Data(2, 6).Heartbeat(2).bytes,
         {true, {Guid(3, 1), Guid(4, 2)}, {"4.2:6/0"}, false}},
        // An acknowledgement is not what a writer sends.
        {"an ACKNACK", TrafficMessage(3).Add(0x06, 24).Data(7, 1).bytes, {false, {}, {"3.7:1/0"}, true}},
        {"a heartbeat too short to name its writer", TrafficMessage(3).Add(0x07, 4).bytes, {true, {}, {}, true}},
        {"data too short for its number", TrafficMessage(3).Add(0x15, 16).bytes, {false, {}, {}, true}},
        {"no RTPS header", std::vector<std::uint8_t>(64, 0x07), {}},
    };
    // The last submessage (length 0) runs to the end: what follows is its body (here the writerId is
    // the heartbeat's, the sequence number its zeroed firstSN).
    cases.push_back({"data of length 0, last", TrafficMessage(3).Add(0x15, 0).Heartbeat(7).bytes, {false, {}, {"3.7:0/0"}, false}});
    // A length past the end: what lies inside the message is read, no further.
    auto over = TrafficMessage(3).Data(7, 42).bytes;
    over[20 + 2] = 0xFF;
    cases.push_back({"a length past the end", over, {false, {}, {"3.7:42/0"}, false}});
    auto cut = TrafficMessage(3).Data(7, 42).Heartbeat(7).bytes;
    cut.resize(20 + 4 + 64 + 4 + 6);
    cases.push_back({"cut inside a heartbeat's writerId", cut, {true, {}, {"3.7:42/0"}, true}});
    cases.push_back({"samples of one writer", TrafficMessage(3).Data(7, 5).Data(7, 3).DataFrag(7, 2).DataFrag(7, 4).bytes,
                     {false, {}, {"3.7:5/4"}, false}});
    TrafficMessage many(3);
    Read manyRead{false, {}, {}, true};
    for (std::uint32_t w = 1; w <= MessageTraffic::kMostNamed + 1; ++w) {
        many.Data(w, 1);
        if (w <= MessageTraffic::kMostNamed) manyRead.samples.push_back("3." + std::to_string(w) + ":1/0");
    }
    cases.push_back({"samples of more writers than are named", many.bytes, manyRead});
    for (const auto& c : cases) EXPECT_EQ(ReadOf(c.message), c.read) << c.what;
}

}  // namespace
}  // namespace mw
