#pragma once

// The end every passive sample shares: its metadata from the captured message, the DDSSample of
// the producing processor's type, SampleData written by the caller, SampleMetaData, and the hand-over
// to the producer's sample sink on the calling thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dissection/DataProcessor.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"

class DDSSample;

// feedSampleData writes the "SampleData" group; when it answers false nothing is delivered.
void DeliverPassiveSample(DataProcessor& producer, const std::shared_ptr<RTPSUserDataMessage>& message,
                          std::shared_ptr<PassiveDiscoveryRecord> record, std::string topicName,
                          std::optional<std::int32_t> domainId, std::int32_t kind,
                          const std::function<bool(const std::shared_ptr<DDSSample>&)>& feedSampleData);
