// What a receive channel remembers of the writers whose datagrams passed it: a retransmission (only
// samples and gaps its writers have sent later ones of, heartbeats aside) is told from new samples, and
// heartbeats of many writers lately from those of a few.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "TrafficMessages.h"
#include "middleware/transport/udp/WriterTraffic.h"

namespace mw {
namespace {

using testing::TrafficMessage;

MessageTraffic Of(const TrafficMessage& message)
{
    return TrafficOf(message.bytes.data(), static_cast<std::uint32_t>(message.bytes.size()));
}

TEST(WriterTraffic, ARepairBringsOnlyWhatItsWritersHaveSentLaterOnesOf)
{
    WriterTraffic writers(4, 256);
    writers.Note(Of(TrafficMessage(1).Data(7, 10).Heartbeat(7)));
    writers.Note(Of(TrafficMessage(1).DataFrag(8, 5)));
    writers.Note(Of(TrafficMessage(2).Gap(7, 3)));
    struct Case {
        const char* what;
        TrafficMessage message;
        bool repairs;
    };
    const Case cases[] = {
        {"an earlier sample", TrafficMessage(1).Add(0x0E, 12).Add(0x09, 8).Data(7, 4), true},
        {"the latest sample again", TrafficMessage(1).Data(7, 10), true},
        {"an earlier sample and a gap", TrafficMessage(1).Data(7, 9).Gap(7, 2), true},
        {"a later sample", TrafficMessage(1).Data(7, 11), false},
        {"an earlier and a later sample", TrafficMessage(1).Data(7, 9).Data(7, 11), false},
        // The latest sample's other fragments are still to come.
        {"a fragment of the latest sample", TrafficMessage(1).DataFrag(8, 5), false},
        {"a fragment of an earlier sample", TrafficMessage(1).DataFrag(8, 4), true},
        // Its heartbeats aside: they go to the queue in their turn.
        {"an earlier sample with a heartbeat", TrafficMessage(1).Data(7, 4).Heartbeat(7), true},
        {"a writer not heard of", TrafficMessage(1).Data(9, 1), false},
        {"another participant's writer", TrafficMessage(3).Data(7, 1), false},
        {"no sample", TrafficMessage(1).Add(0x09, 8), false},
        {"an earlier sample beside an acknowledgement", TrafficMessage(1).Data(7, 4).Add(0x06, 24), false},
    };
    for (const auto& c : cases) EXPECT_EQ(writers.Repairs(Of(c.message)), c.repairs) << c.what;
}

TEST(WriterTraffic, HeartbeatsOfManyWritersLatelyMakeManyWriters)
{
    WriterTraffic writers(4, 8);
    EXPECT_FALSE(writers.Reliable());
    for (std::uint32_t w = 0; w < 3; ++w) writers.Note(Of(TrafficMessage(1).Data(w, 1).Heartbeat(w)));
    EXPECT_TRUE(writers.Reliable());
    EXPECT_FALSE(writers.ManyWriters());
    // Again and again the same three.
    for (std::uint32_t i = 0; i < 20; ++i) writers.Note(Of(TrafficMessage(1).Heartbeat(i % 3)));
    EXPECT_FALSE(writers.ManyWriters());
    // A fourth, of another participant.
    writers.Note(Of(TrafficMessage(2).Heartbeat(0)));
    EXPECT_TRUE(writers.ManyWriters());
    // The window moves on: after 8 datagrams with a heartbeat of only one of them, a few again.
    for (std::uint32_t i = 0; i < 8; ++i) writers.Note(Of(TrafficMessage(1).Data(0, i).Heartbeat(0)));
    EXPECT_FALSE(writers.ManyWriters());
    EXPECT_TRUE(writers.Reliable());
    // Without heartbeats for the window's length the traffic is no longer a reliable writer's.
    for (std::uint32_t i = 0; i < 8; ++i) writers.Note(Of(TrafficMessage(1).Data(0, 100 + i)));
    EXPECT_FALSE(writers.Reliable());
}

TEST(WriterTraffic, SequenceNumbersAreKeptForABoundedNumberOfWriters)
{
    WriterTraffic writers(4, 256);
    for (std::uint32_t w = 0; w < WriterTraffic::kMaxWriters + 100; ++w) writers.Note(Of(TrafficMessage(1).Data(w, 5)));
    std::size_t known = 0;
    for (std::uint32_t w = 0; w < WriterTraffic::kMaxWriters + 100; ++w) known += writers.Repairs(Of(TrafficMessage(1).Data(w, 1)));
    EXPECT_EQ(known, WriterTraffic::kMaxWriters);
}

}  // namespace
}  // namespace mw
