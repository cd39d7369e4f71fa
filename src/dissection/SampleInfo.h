#pragma once

// The middleware's information about one received sample: what the sample metadata output writes.
// The active transport fills it from Fast DDS's SampleInfo, the passive engine from the captured
// RTPS message.
//
// Fast DDS 2.9 offers the states, the generation counts and ranks, both timestamps, the instance and
// publication handles, valid_data, sample_identity (writer GUID + sequence number) and
// related_sample_identity. For the fields it lacks, the transport maps:
//   - publication_virtual_guid, original_publication_virtual_guid,
//     related_original_publication_virtual_guid, source_guid: sample_identity's writer GUID;
//   - publication_sequence_number, publication_virtual_sequence_number,
//     original_publication_virtual_sequence_number: sample_identity's sequence number;
//   - related_source_guid: related_sample_identity's writer GUID;
//   - related_subscription_guid: all zero;
//   - reception_sequence_number: 0.

#include <array>
#include <cstdint>

// DDS sample, view and instance states (the values of the DDS specification).
inline constexpr std::uint32_t kReadSampleState = 1;
inline constexpr std::uint32_t kNotReadSampleState = 2;
inline constexpr std::uint32_t kNewViewState = 1;
inline constexpr std::uint32_t kNotNewViewState = 2;
inline constexpr std::uint32_t kAliveInstanceState = 1;
inline constexpr std::uint32_t kNotAliveDisposedInstanceState = 2;
inline constexpr std::uint32_t kNotAliveNoWritersInstanceState = 4;

struct SampleTime {
    std::int64_t seconds = -1;  // negative: invalid (no time known)
    std::uint32_t nanoseconds = 0xFFFFFFFFu;
};

struct SampleSequenceNumber {
    std::int32_t high = 0;
    std::uint32_t low = 0;
    std::int64_t Value() const {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low);
    }
};

using Guid16 = std::array<std::uint8_t, 16>;

struct SampleInfo {
    std::uint32_t sample_state = kNotReadSampleState;
    std::uint32_t view_state = kNewViewState;
    std::uint32_t instance_state = kAliveInstanceState;
    SampleTime source_timestamp;
    SampleTime reception_timestamp;
    Guid16 instance_handle{};
    Guid16 publication_handle{};
    std::int32_t disposed_generation_count = 0;
    std::int32_t no_writers_generation_count = 0;
    std::int32_t sample_rank = 0;
    std::int32_t generation_rank = 0;
    std::int32_t absolute_generation_rank = 0;
    bool valid_data = false;
    SampleSequenceNumber publication_sequence_number;
    SampleSequenceNumber reception_sequence_number;
    SampleSequenceNumber publication_virtual_sequence_number;
    SampleSequenceNumber original_publication_virtual_sequence_number;
    Guid16 publication_virtual_guid{};
    Guid16 original_publication_virtual_guid{};
    Guid16 related_original_publication_virtual_guid{};
    Guid16 source_guid{};
    Guid16 related_source_guid{};
    Guid16 related_subscription_guid{};
};
