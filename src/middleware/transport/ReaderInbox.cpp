#include "middleware/transport/ReaderInbox.h"

#include <algorithm>
#include <cstdint>

#include <fastdds/dds/core/LoanableSequence.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

#include "middleware/transport/RawTopicDataType.h"
#include "middleware/transport/keys/RemoteKeys.h"
#include "middleware/transport/SampleInfoConversion.h"
#include "middleware/transport/udp/PaddedSamples.h"
#include "middleware/transport/udp/WriterNumbering.h"

namespace mw {

namespace dds = eprosima::fastdds::dds;
using eprosima::fastrtps::types::ReturnCode_t;

namespace {

FASTDDS_SEQUENCE(RawSampleSeq, RawSample);

}  // namespace

void TakeFromReader(dds::DataReader& reader, std::size_t maxSamples, std::vector<ReceivedSample>& taken, RemoteKeys& keys,
                    const PaddedSamples& padded, const WriterNumbering& numbering)
{
    // A batch at a time: each take holds the reader's lock once. A reliable reader may hold samples back
    // behind a lost one, which a take walks past, to the end of the history unless it has found as many
    // as it asked for: such a reader is asked its count before each take, and no take asks for more. A
    // best-effort reader holds none back: takes follow one another until one finds nothing, each asking
    // again under its own lock whether more came.
    RawSampleSeq batch;
    dds::SampleInfoSeq infos;
    // The last sequence number taken of each writer, told to `keys` once the reader is drained (until
    // then, a later batch may still hold a writer's earlier samples of another instance).
    std::vector<std::pair<Guid, SequenceNumber>> last;
    const auto& qos = reader.get_qos();
    const bool holdsBack = qos.reliability().kind == dds::RELIABLE_RELIABILITY_QOS;
    // Fast DDS hands over no more than this in one take, however many are asked for.
    const auto perTake = static_cast<std::uint64_t>(std::max(1, qos.reader_resource_limits().max_samples_per_read));
    std::uint64_t ask = holdsBack ? reader.get_unread_count() : perTake;
    bool drained = ask == 0;
    for (std::size_t count = 0; count < maxSamples && !drained;) {
        const auto most = static_cast<std::int32_t>(std::min<std::uint64_t>({maxSamples - count, ask, perTake}));
        if (reader.take(batch, infos, most) != ReturnCode_t::RETCODE_OK) {
            drained = true;
            break;
        }
        for (dds::LoanableCollection::size_type i = 0; i < batch.length(); ++i, ++count) {
            ReceivedSample sample;
            sample.info = FromFastDds(infos[i]);
            const Guid& writer = sample.info.source_guid;
            // Fast DDS numbers a writer's samples from where the transport met the writer.
            const auto wire = SequenceNumber::From(numbering.ToWire(writer, sample.info.publication_sequence_number.Value()));
            sample.info.publication_sequence_number = wire;
            sample.info.publication_virtual_sequence_number = wire;
            sample.info.original_publication_virtual_sequence_number = wire;
            const SequenceNumber& sequence = sample.info.publication_sequence_number;
            if (infos[i].valid_data) {
                // The loan's payload goes with return_loan.
                auto serialized = batch[i].Serialized();
                if (const auto size = padded.TrueSize(writer, static_cast<std::uint64_t>(sequence.Value()), serialized.size()))
                    serialized = serialized.first(*size);
                if (auto disposal = keys.TakeDisposal(writer, sequence, serialized)) {
                    // A write-dispose sent in fragments, or key-only data too long to read, which
                    // Fast DDS takes for alive data.
                    sample.info.valid_data = false;
                    sample.info.instance_state = disposal->disposes ? NOT_ALIVE_DISPOSED : NOT_ALIVE_NO_WRITERS;
                    sample.keySource = std::move(disposal->sent.key);
                    sample.unregisters = disposal->sent.unregisters;
                } else {
                    sample.data.assign(serialized.begin(), serialized.end());
                }
            } else {
                auto sent = keys.TakeKeySource(writer, sequence);
                sample.keySource = std::move(sent.key);
                sample.unregisters = sent.unregisters;
            }
            const auto seen = std::find_if(last.begin(), last.end(), [&](const auto& l) { return l.first == writer; });
            if (seen == last.end()) last.emplace_back(writer, sequence);
            else if (seen->second.Value() < sequence.Value()) seen->second = sequence;
            taken.push_back(std::move(sample));
        }
        reader.return_loan(batch, infos);
        if (holdsBack) {
            ask = reader.get_unread_count();
            drained = ask == 0;
        }
    }
    if (drained)
        for (const auto& [writer, sequence] : last) keys.Delivered(writer, sequence);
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
