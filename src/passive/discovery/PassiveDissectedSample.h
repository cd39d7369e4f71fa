#pragma once

// A sample the passive engine made: the dissected sample with the captured message it came in and,
// for a discovery sample, the record of the participant or endpoint announced (a user sample's
// message holds its writer's record).

#include <memory>

#include "dissection/SampleRecords.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"

class PassiveDissectedSample : public DissectedSample {
public:
    PassiveDissectedSample(std::shared_ptr<DDSSample> sample, DataProcessor* producingProcessor,
                           std::shared_ptr<RTPSUserDataMessage> rtpsMessage,
                           std::shared_ptr<PassiveDiscoveryRecord> discoveryRecord, std::int32_t sampleKind)
        : DissectedSample(std::move(sample), producingProcessor, sampleKind),
          message(std::move(rtpsMessage)),
          record(std::move(discoveryRecord)) {}

    std::int32_t EngineSide() const override { return 1; }

    std::shared_ptr<RTPSUserDataMessage> message;
    std::shared_ptr<PassiveDiscoveryRecord> record;
};
