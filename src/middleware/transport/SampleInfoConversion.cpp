#include "middleware/transport/SampleInfoConversion.h"

#include <chrono>
#include <cstring>

namespace mw {

Time Now()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return {ns / 1000000000, static_cast<std::uint32_t>(ns % 1000000000)};
}

namespace rtps = eprosima::fastrtps::rtps;

namespace {

Time TimeOf(const eprosima::fastrtps::rtps::Time_t& t)
{
    return {t.seconds(), t.nanosec()};
}

Guid GuidOf(const rtps::GUID_t& guid)
{
    Guid bytes{};
    if (guid == rtps::GUID_t::unknown()) return bytes;
    std::memcpy(bytes.data(), guid.guidPrefix.value, 12);
    std::memcpy(bytes.data() + 12, guid.entityId.value, 4);
    return bytes;
}

InstanceHandle HandleOf(const rtps::InstanceHandle_t& handle)
{
    InstanceHandle h;
    h.valid = handle.isDefined();
    for (std::size_t i = 0; i < h.value.size(); ++i) h.value[i] = handle.value[i];
    return h;
}

SequenceNumber SequenceOf(const rtps::SequenceNumber_t& sn)
{
    if (sn == rtps::SequenceNumber_t::unknown()) return {};
    return {sn.high, sn.low};
}

}  // namespace

SampleInfo FromFastDds(const eprosima::fastdds::dds::SampleInfo& in)
{
    SampleInfo out;
    out.sample_state = static_cast<std::uint32_t>(in.sample_state);
    out.view_state = static_cast<std::uint32_t>(in.view_state);
    out.instance_state = static_cast<std::uint32_t>(in.instance_state);
    out.source_timestamp = TimeOf(in.source_timestamp);
    out.reception_timestamp = TimeOf(in.reception_timestamp);
    out.instance_handle = HandleOf(in.instance_handle);
    out.publication_handle = HandleOf(in.publication_handle);
    out.disposed_generation_count = in.disposed_generation_count;
    out.no_writers_generation_count = in.no_writers_generation_count;
    out.sample_rank = in.sample_rank;
    out.generation_rank = in.generation_rank;
    out.absolute_generation_rank = in.absolute_generation_rank;
    out.valid_data = in.valid_data;
    const auto writer = GuidOf(in.sample_identity.writer_guid());
    const auto sequence = SequenceOf(in.sample_identity.sequence_number());
    out.publication_sequence_number = sequence;
    out.publication_virtual_sequence_number = sequence;
    out.original_publication_virtual_sequence_number = sequence;
    out.publication_virtual_guid = writer;
    out.original_publication_virtual_guid = writer;
    out.source_guid = writer;
    out.related_original_publication_virtual_guid = GuidOf(in.related_sample_identity.writer_guid());
    out.related_source_guid = out.related_original_publication_virtual_guid;
    return out;
}

}  // namespace mw
