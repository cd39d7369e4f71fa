// The order taken samples are handed on in: as they arrived, each writer's samples in its own order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "middleware/transport/ArrivalOrder.h"

namespace mw {
namespace {

ReceivedSample SampleOf(std::uint8_t writer, std::int64_t sn, std::int64_t receivedAt)
{
    ReceivedSample sample;
    sample.info.source_guid[15] = writer;
    sample.info.publication_sequence_number = sn > 0 ? SequenceNumber::From(sn) : SequenceNumber{};
    sample.info.reception_timestamp = {receivedAt, 0};
    return sample;
}

// "writer.sn" of each sample, in order.
std::vector<std::string> Names(const std::vector<ReceivedSample>& samples)
{
    std::vector<std::string> names;
    for (const auto& s : samples)
        names.push_back(std::to_string(s.info.source_guid[15]) + "." + std::to_string(s.info.publication_sequence_number.Value()));
    return names;
}

TEST(ArrivalOrder, SamplesGoAsTheyArrivedEachWritersInItsOrder)
{
    const struct {
        std::string name;
        std::vector<ReceivedSample> taken;  // as Fast DDS hands them over
        std::vector<std::string> expected;
    } cases[] = {
        // Instance by instance (1 and 3 of one instance, 2 and 4 of another): back to arrival.
        {"instances interleaved", {SampleOf(1, 1, 10), SampleOf(1, 3, 30), SampleOf(1, 2, 20), SampleOf(1, 4, 40)},
         {"1.1", "1.2", "1.3", "1.4"}},
        // A retransmission that filled a gap arrives after the later samples it held back: it goes first.
        {"a repair before what it held back", {SampleOf(1, 1, 50), SampleOf(1, 2, 10), SampleOf(1, 3, 20), SampleOf(2, 7, 30)},
         {"2.7", "1.1", "1.2", "1.3"}},
        {"repairs across instances", {SampleOf(1, 1, 50), SampleOf(1, 3, 10), SampleOf(1, 2, 60), SampleOf(1, 4, 20)},
         {"1.1", "1.2", "1.3", "1.4"}},
        // Made by the reader when its writer left: after the writer's own.
        {"no sequence number", {SampleOf(1, 0, 5), SampleOf(1, 2, 10), SampleOf(2, 1, 7)}, {"2.1", "1.2", "1.-4294967296"}},
    };
    for (auto c : cases) {
        PutInArrivalOrder(c.taken);
        EXPECT_EQ(Names(c.taken), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace mw
