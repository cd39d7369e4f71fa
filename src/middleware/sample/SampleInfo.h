#pragma once

// The information that comes with a received sample, independent of any DDS implementation: the
// active side fills it from its transport, the passive side from captured RTPS messages. Field names
// and state values are those of the DDS sample information. What stands in for the fields the
// transport lacks is documented in middleware/transport/SampleInfoConversion.h.

#include <array>
#include <cstdint>

namespace mw {

enum SampleStateValue : std::uint32_t { READ_SAMPLE = 1, NOT_READ_SAMPLE = 2 };
enum ViewStateValue : std::uint32_t { NEW_VIEW = 1, NOT_NEW_VIEW = 2 };
enum InstanceStateValue : std::uint32_t { ALIVE_INSTANCE = 1, NOT_ALIVE_DISPOSED = 2, NOT_ALIVE_NO_WRITERS = 4 };

using Guid = std::array<std::uint8_t, 16>;

struct Time {
    // seconds -1 with nanoseconds 0xFFFFFFFF: no time known.
    std::int64_t seconds = -1;
    std::uint32_t nanoseconds = 0xFFFFFFFFu;
};

struct SequenceNumber {
    // high -1, low 0: no sequence number known.
    std::int32_t high = -1;
    std::uint32_t low = 0;

    std::int64_t Value() const { return static_cast<std::int64_t>(high) * 4294967296LL + low; }
    static SequenceNumber From(std::int64_t value) {
        return {static_cast<std::int32_t>(value >> 32), static_cast<std::uint32_t>(value & 0xFFFFFFFFu)};
    }
};

struct InstanceHandle {
    std::array<std::uint8_t, 16> value{};
    bool valid = false;
};

struct SampleInfo {
    std::uint32_t sample_state = NOT_READ_SAMPLE;
    std::uint32_t view_state = NEW_VIEW;
    std::uint32_t instance_state = ALIVE_INSTANCE;
    Time source_timestamp;
    Time reception_timestamp;
    InstanceHandle instance_handle;
    InstanceHandle publication_handle;
    std::int32_t disposed_generation_count = 0;
    std::int32_t no_writers_generation_count = 0;
    std::int32_t sample_rank = 0;
    std::int32_t generation_rank = 0;
    std::int32_t absolute_generation_rank = 0;
    bool valid_data = false;
    SequenceNumber publication_sequence_number;
    SequenceNumber reception_sequence_number;
    SequenceNumber publication_virtual_sequence_number;
    SequenceNumber original_publication_virtual_sequence_number;
    Guid publication_virtual_guid{};
    Guid original_publication_virtual_guid{};
    Guid related_original_publication_virtual_guid{};
    Guid source_guid{};
    Guid related_source_guid{};
    Guid related_subscription_guid{};
};

}  // namespace mw
