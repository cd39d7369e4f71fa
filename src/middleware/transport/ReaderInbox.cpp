#include "middleware/transport/ReaderInbox.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fastdds/dds/core/LoanableSequence.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include "middleware/transport/RawTopicDataType.h"
#include "middleware/transport/keys/RemoteKeys.h"
#include "middleware/transport/SampleInfoConversion.h"

namespace mw {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastrtps::types::ReturnCode_t;

namespace {

FASTDDS_SEQUENCE(RawSampleSeq, RawSample);

}  // namespace

void TakeFromReader(dds::DataReader& reader, std::size_t maxSamples, std::vector<ReceivedSample>& taken, RemoteKeys& keys)
{
    // A batch at a time: each take holds the reader's lock once. A take walks the reader's history until
    // it has as many samples as asked for, past every sample held back behind a lost one: asking for no
    // more than the reader has ready spares the walk to the end, and no take is made once none is left.
    RawSampleSeq batch;
    dds::SampleInfoSeq infos;
    for (std::size_t count = 0; count < maxSamples;) {
        const std::uint64_t ready = reader.get_unread_count();
        if (ready == 0) break;
        constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        const auto most = static_cast<std::int32_t>(std::min<std::uint64_t>({maxSamples - count, ready, kLargest}));
        if (reader.take(batch, infos, most) != ReturnCode_t::RETCODE_OK) break;
        for (dds::LoanableCollection::size_type i = 0; i < batch.length(); ++i, ++count) {
            ReceivedSample sample;
            sample.info = FromFastDds(infos[i]);
            if (infos[i].valid_data) {
                // The loan's payload goes with return_loan.
                const auto serialized = batch[i].Serialized();
                sample.data.assign(serialized.begin(), serialized.end());
            } else {
                auto sent = keys.TakeKeySource(sample.info.source_guid, sample.info.publication_sequence_number);
                sample.keySource = std::move(sent.key);
                sample.unregisters = sent.unregisters;
            }
            taken.push_back(std::move(sample));
        }
        reader.return_loan(batch, infos);
    }
}

void ReaderInbox::Push(std::vector<ReceivedSample>&& samples)
{
    std::lock_guard lock(mutex_);
    for (auto& sample : samples) samples_.push_back(std::move(sample));
}

bool ReaderInbox::Pop(std::size_t maxSamples, std::vector<ReceivedSample>& out)
{
    std::lock_guard lock(mutex_);
    const std::size_t count = std::min(maxSamples, samples_.size());
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(std::move(samples_.front()));
        samples_.pop_front();
    }
    return !samples_.empty();
}

}  // namespace mw
