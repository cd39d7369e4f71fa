#include "middleware/transport/ArrivalOrder.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>

namespace mw {

namespace {

std::int64_t Nanoseconds(const Time& t)
{
    return std::int64_t{t.seconds} * 1'000'000'000 + t.nanoseconds;
}

// A sample without a sequence number (one the reader made when its writer left) comes after the writer's others.
std::int64_t SequenceOf(const ReceivedSample& sample)
{
    const std::int64_t sn = sample.info.publication_sequence_number.Value();
    return sn > 0 ? sn : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

void PutInArrivalOrder(std::vector<ReceivedSample>& samples)
{
    if (samples.size() < 2) return;
    struct Key {
        std::int64_t arrived;
        Guid writer;
        std::int64_t sn;
        std::size_t at;
    };
    std::vector<Key> keys;
    keys.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        keys.push_back({Nanoseconds(samples[i].info.reception_timestamp), samples[i].info.source_guid, SequenceOf(samples[i]), i});
    // Each writer's samples in its order, each counted as arriving with the latest up to it.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return std::tie(a.writer, a.sn, a.at) < std::tie(b.writer, b.sn, b.at); });
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (keys[i].writer == keys[i - 1].writer) keys[i].arrived = std::max(keys[i].arrived, keys[i - 1].arrived);
    std::sort(keys.begin(), keys.end(),
              [](const Key& a, const Key& b) { return std::tie(a.arrived, a.writer, a.sn, a.at) < std::tie(b.arrived, b.writer, b.sn, b.at); });
    std::vector<ReceivedSample> ordered;
    ordered.reserve(samples.size());
    for (const auto& key : keys) ordered.push_back(std::move(samples[key.at]));
    samples = std::move(ordered);
}

}  // namespace mw
