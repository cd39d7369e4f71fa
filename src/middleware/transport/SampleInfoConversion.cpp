/*
 * Converts Cyclone DDS sample information, together with what the reader's history recorded of the
 * sample's writer, sequence number and reception, into the engine's SampleInfo, and gives the wall
 * clock as a timestamp.
 */
#include "middleware/transport/SampleInfoConversion.h"

#include <chrono>

#include "middleware/transport/cyclone/ReaderHistory.h"
#include "middleware/transport/cyclone/SerializedType.h"

namespace mw {

Time Now()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Splits nanoseconds since the epoch into seconds and nanoseconds; for example 1500000000 ns
    // gives {1, 500000000}.
    return {ns / 1000000000, static_cast<std::uint32_t>(ns % 1000000000)};
}

namespace {

Time TimeOf(dds_time_t t)
{
    // An invalid or negative Cyclone time becomes the default Time rather than a split with a
    // negative remainder.
    if (t == DDS_TIME_INVALID || t < 0) return {};
    return {t / DDS_NSECS_IN_SEC, static_cast<std::uint32_t>(t % DDS_NSECS_IN_SEC)};
}

}  // namespace

SampleInfo FromCyclone(const PendingSample& sample, bool keyed)
{
    const dds_sample_info_t& in = sample.info;
    SampleInfo out;
    out.sample_state = in.sample_state == DDS_SST_READ ? READ_SAMPLE : NOT_READ_SAMPLE;
    out.view_state = in.view_state == DDS_VST_NEW ? NEW_VIEW : NOT_NEW_VIEW;
    // Any instance state other than the two not-alive ones maps to alive.
    switch (in.instance_state) {
    case DDS_IST_NOT_ALIVE_DISPOSED: out.instance_state = NOT_ALIVE_DISPOSED; break;
    case DDS_IST_NOT_ALIVE_NO_WRITERS: out.instance_state = NOT_ALIVE_NO_WRITERS; break;
    default: out.instance_state = ALIVE_INSTANCE; break;
    }
    out.source_timestamp = TimeOf(in.source_timestamp);
    // A receptionTime of 0 or less marks a sample that no message brought, so it is stamped with
    // the current time.
    out.reception_timestamp = sample.receptionTime > 0 ? TimeOf(sample.receptionTime) : Now();
    // A type without key leaves instance_handle as constructed.
    if (keyed) out.instance_handle = {SampleOf(sample.serdata).keyHash, true};
    out.publication_handle = {sample.writer, sample.writer != Guid{}};
    out.disposed_generation_count = static_cast<std::int32_t>(in.disposed_generation_count);
    out.no_writers_generation_count = static_cast<std::int32_t>(in.no_writers_generation_count);
    out.sample_rank = static_cast<std::int32_t>(in.sample_rank);
    out.generation_rank = static_cast<std::int32_t>(in.generation_rank);
    out.absolute_generation_rank = static_cast<std::int32_t>(in.absolute_generation_rank);
    out.valid_data = in.valid_data;
    // A writerSequence of 0 or less leaves all three publication sequence numbers at their
    // default.
    const SequenceNumber sequence = sample.writerSequence > 0 ? SequenceNumber::From(sample.writerSequence) : SequenceNumber{};
    out.publication_sequence_number = sequence;
    out.publication_virtual_sequence_number = sequence;
    out.original_publication_virtual_sequence_number = sequence;
    out.publication_virtual_guid = sample.writer;
    out.original_publication_virtual_guid = sample.writer;
    out.source_guid = sample.writer;
    return out;
}

}  // namespace mw
