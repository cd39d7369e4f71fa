#pragma once

#include <memory>

#include "dissection/SampleRecords.h"

// A sample the active engine produced: user data from a topic reader, or a writer discovery.
class ActiveDissectedSample : public DissectedSample {
public:
    ActiveDissectedSample(std::shared_ptr<DDSSample> sample, DataProcessor* producedBy, std::int32_t sampleKind)
        : DissectedSample(std::move(sample), producedBy, sampleKind) {}

    std::int32_t EngineSide() const override { return 0; }
};
