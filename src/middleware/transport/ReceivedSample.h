#pragma once

#include <cstdint>
#include <vector>

#include "middleware/sample/SampleInfo.h"

namespace mw {

// RTPS vendor id of eProsima (Fast DDS), whose 2.x releases write wide characters as 4 bytes.
inline constexpr std::uint16_t kVendorEprosima = 0x010F;

// One sample taken from a reader.
struct ReceivedSample {
    // The serialized sample, encapsulation header included; empty when info.valid_data is false.
    std::vector<std::uint8_t> data;
    SampleInfo info;
    // RTPS vendor id of the writer's participant; 0 when unknown.
    std::uint16_t vendorId = 0;
    // Bytes per wide character in `data` and `keySource` (4 in samples of Fast DDS 2.x writers, and of
    // our own writers where they write for such readers).
    std::uint8_t wideCharSize = 2;
    // For a sample without data (dispose, unregister): the key of its instance (see FillKeyMembers), as
    // its writer sent it or the reader learnt it from the instance's alive samples; empty when unknown.
    std::vector<std::uint8_t> keySource;
    // Whether its writer said, with the key it sent, that the sample unregisters the instance.
    bool unregisters = false;
};

// Bytes per wide character in samples of a writer of this vendor. Our own writers go out under
// eProsima's vendor id, so what they write is read back with WideCharSizeOf(kVendorEprosima).
inline std::uint8_t WideCharSizeOf(std::uint16_t vendorId)
{
    return vendorId == kVendorEprosima ? 4 : 2;
}

}  // namespace mw
