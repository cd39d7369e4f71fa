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
#include "passive/queue/MessageQueueManager.h"

class DDSSample;

// feedSampleData writes the "SampleData" group; when it answers false nothing is delivered. `record`
// is the announcement's own for a discovery sample; a user sample's writer is held by its message.
void DeliverPassiveSample(DataProcessor& producer, const std::shared_ptr<RTPSUserDataMessage>& message,
                          std::shared_ptr<PassiveDiscoveryRecord> record, std::string topicName,
                          std::optional<std::int32_t> domainId, std::int32_t kind,
                          const std::function<bool(const std::shared_ptr<DDSSample>&)>& feedSampleData);

class PipelineLoad;

// A discovery sample still to be made and delivered.
struct PendingDelivery {
    std::function<void()> deliver;
    const char* failurePrefix;  // logged at error before the message of an exception it raises
};

// Discovery samples made and delivered on a pool, counted in its load until each has returned. With
// runs limited (maxRuns > 0, see MessageQueueManager) they are handed over quietly and start in
// batches or at Wake; otherwise each is posted as it comes, in order.
class SampleDeliveries {
public:
    SampleDeliveries(std::shared_ptr<boost::asio::thread_pool> pool, std::shared_ptr<PipelineLoad> load,
                     std::size_t maxRuns);
    void Add(std::function<void()> delivery, const char* failurePrefix);
    void Wake();

private:
    std::shared_ptr<MessageQueueManager<PendingDelivery>> queue;
};

// Hands `delivery` to `deliveries`, or runs it at once on this thread when none is given.
void Deliver(const std::shared_ptr<SampleDeliveries>& deliveries, std::function<void()> delivery,
             const char* failurePrefix);

// The next queued announcement; empty, with `noMessage` logged at trace, when the queue is gone or
// has none (in shutdown).
std::shared_ptr<RTPSDataSubMessage> NextAnnouncement(const std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>>& queue,
                                                     const char* noMessage);
