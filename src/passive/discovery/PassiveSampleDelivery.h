#pragma once

// The end every passive sample shares: its metadata from the captured message, the DDSSample of
// the producing processor's type, SampleData written by the caller, SampleMetaData, and the hand-over
// to the producer's sample sink on the calling thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "dissection/DataProcessor.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"

class DDSSample;

// feedSampleData writes the "SampleData" group; when it answers false nothing is delivered.
void DeliverPassiveSample(DataProcessor& producer, const std::shared_ptr<RTPSUserDataMessage>& message,
                          std::shared_ptr<PassiveDiscoveryRecord> record, std::string topicName,
                          std::optional<std::int32_t> domainId, std::int32_t kind,
                          const std::function<bool(const std::shared_ptr<DDSSample>&)>& feedSampleData);

class PipelineLoad;

// Runs `delivery` on `pool`, counted in `load` until it has returned, or at once on this thread when
// no pool is given. A posted delivery that raises is logged at error after `failurePrefix`.
void DeliverOnPool(const std::shared_ptr<boost::asio::thread_pool>& pool, const std::shared_ptr<PipelineLoad>& load,
                   std::function<void()> delivery, const char* failurePrefix);
