#pragma once

// Splits one DATA_BATCH into its samples, each rebuilt as a stand-alone user-data message whose
// payload is the sample's serialized data behind the batch's encapsulation header, so that it
// is dissected exactly like a DATA.

#include <memory>
#include <vector>

#include "passive/wire/RtpsRecords.h"

// Sample-info flags (byte 1 of a sample info).
namespace batchflags {
inline constexpr std::uint8_t kTimestamp = 0x01;
inline constexpr std::uint8_t kInlineQos = 0x02;
inline constexpr std::uint8_t kOffsetSn = 0x04;  // a 4-byte offset from firstSampleSN follows
inline constexpr std::uint8_t kData = 0x08;
inline constexpr std::uint8_t kKey = 0x20;
}  // namespace batchflags

// The samples in sample-info order. A sample whose info has flag O carries firstSampleSN + its
// offsetSN; any other sample the number of the sample before it plus one (firstSampleSN for the
// first), so firstSampleSN + n for sample n of a batch without offsets. The walk ends, with a
// debug record, at the first sample info or sample data that would reach past the sample-info
// list or the sub-message.
std::vector<std::shared_ptr<RTPSUserDataMessage>> SplitDataBatch(const RTPSDataBatchSubMessage& batch);
