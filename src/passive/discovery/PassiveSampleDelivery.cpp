/*
 * Builds and hands over passive samples, and queues discovery deliveries on a pool.
 * DeliverPassiveSample makes the metadata and DDSSample from a captured message, lets the caller
 * write SampleData, adds the metadata group, and passes the wrapped sample to the producer's sink.
 * SampleDeliveries puts a MessageQueueManager in front of the pool; each consumer run pops one
 * PendingDelivery and runs it. Deliver chooses that queue or the calling thread, and
 * NextAnnouncement pops a discovery message from a queue that may already be gone.
 */
#include "passive/discovery/PassiveSampleDelivery.h"

#include "core/log/EngineLog.h"
#include "core/memory/RecyclingAllocator.h"
#include "dissection/SampleMetadataDissector.h"
#include "dissection/SampleRecords.h"
#include "passive/discovery/PassiveDissectedSample.h"

void DeliverPassiveSample(DataProcessor& producer, const std::shared_ptr<RTPSUserDataMessage>& message,
                          std::shared_ptr<PassiveDiscoveryRecord> record, std::string topicName,
                          std::optional<std::int32_t> domainId, std::int32_t kind,
                          const std::function<bool(const std::shared_ptr<DDSSample>&)>& feedSampleData) {
    // The sample may outlive the delivery (the caller takes it later, or keeps it): its message stops
    // counting in its capture's load here, delivered or not.
    struct ReleaseOrigin {
        RTPSUserDataMessage& message;
        ~ReleaseOrigin() { message.origin.reset(); }
    } releaseOrigin{*message};
    auto metadata =
        std::make_shared<SampleMetadata>(std::make_shared<mw::SampleInfo>(), std::move(topicName), domainId, message);
    FillSampleInfoFromRTPSMessage(*metadata, message);
    auto sample = std::make_shared<DDSSample>(producer.totalSize, metadata, producer.columnShares.Share(),
                                              producer.configurationShares.Share());
    // When feedSampleData answers false, the function returns with nothing handed to the sink, and
    // releaseOrigin still clears the origin as it leaves.
    if (!feedSampleData(sample)) return;
    SampleMetadataDissector::FeedOutputter(sample, producer.configuration);
    auto dissected = std::make_shared<PassiveDissectedSample>(sample, &producer, message, std::move(record), kind);
    VT_LOG(Velorin::debug, "Successful message dissection");
    producer.sampleSink(std::move(dissected), &producer);
}

SampleDeliveries::SampleDeliveries(std::shared_ptr<boost::asio::thread_pool> pool, std::shared_ptr<PipelineLoad> load,
                                   std::size_t maxRuns) {
    // The runs reach the queue through a weak reference: a run posted before the queue's end finds
    // it gone and does nothing.
    auto made = std::make_shared<std::weak_ptr<MessageQueueManager<PendingDelivery>>>();
    // The run lambda has to capture `made` before the queue it points at exists, so `made` is
    // filled only after construction.
    queue = std::make_shared<MessageQueueManager<PendingDelivery>>(
        std::move(pool),
        [made] {
            const auto deliveries = made->lock();
            const auto pending = deliveries ? deliveries->Pop() : nullptr;
            if (!pending) return;
            // An exception from a delivery is logged with its prefix and goes no further, so it
            // does not escape the run on the pool thread.
            try {
                pending->deliver();
            } catch (const std::exception& e) {
                VT_LOG(Velorin::error, std::string(pending->failurePrefix) + e.what());
            }
        },
        std::move(load), maxRuns);
    *made = queue;
}

void SampleDeliveries::Add(std::function<void()> delivery, const char* failurePrefix) {
    queue->EnqueueQuietly(memory::MakeRecycled<PendingDelivery>(PendingDelivery{std::move(delivery), failurePrefix}));
}

void SampleDeliveries::Wake() { queue->Wake(); }

void Deliver(const std::shared_ptr<SampleDeliveries>& deliveries, std::function<void()> delivery,
             const char* failurePrefix) {
    if (deliveries) {
        deliveries->Add(std::move(delivery), failurePrefix);
    } else {
        // With no pool the delivery runs here, so its exceptions reach the caller; queued
        // deliveries have theirs caught and logged.
        delivery();
    }
}

std::shared_ptr<RTPSDataSubMessage> NextAnnouncement(const std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>>& queue,
                                                     const char* noMessage) {
    const auto announcements = queue.lock();
    // A queue that is gone and a queue with nothing left both give an empty pointer.
    auto message = announcements ? announcements->Pop() : nullptr;
    if (!message) VT_LOG(Velorin::trace, noMessage);
    return message;
}
