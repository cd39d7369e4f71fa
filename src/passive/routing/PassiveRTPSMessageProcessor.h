#pragma once

// Takes one RTPS message at a time from the engine's RTPS queue, walks its sub-messages, applies
// INFO_TS times, and routes every DATA and DATA_BATCH by its writer: participant and endpoint
// announcements to the discovery queues, user data to the queue of its type's processor, batches
// to the batch queue.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "passive/queue/MessageQueueManager.h"
#include "passive/wire/RtpsRecords.h"
#include "passive/wire/RtpsSubmessages.h"
#include "passive/wire/UnknownVendors.h"

class EngineDB;
class InternalEngineConfiguration;
class PassiveEngineDB;
class PassiveUserDataProcessor;

// INFO_TS time in nanoseconds since the epoch; nothing for the times RTPS reserves as invalid and
// for a sub-message too short to hold one.
std::optional<std::int64_t> InfoTimestamp(const rtps::Submessage& submessage);

class PassiveRTPSMessageProcessor {
public:
    // endpointWork counts the announcements handed to endpoint discovery until their run has ended
    // (the engine's endpoint consumer releases them); stopping is set when the engine terminates,
    // and waits give up on it.
    PassiveRTPSMessageProcessor(std::shared_ptr<InternalEngineConfiguration> configuration,
                                std::shared_ptr<EngineDB> engineDB, std::shared_ptr<PipelineLoad> endpointWork,
                                std::shared_ptr<const std::atomic<bool>> stopping);
    ~PassiveRTPSMessageProcessor();
    PassiveRTPSMessageProcessor(const PassiveRTPSMessageProcessor&) = delete;
    PassiveRTPSMessageProcessor& operator=(const PassiveRTPSMessageProcessor&) = delete;

    void Init(std::weak_ptr<MessageQueueManager<RTPSMessage>> rtpsQueue,
              std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantQueue,
              std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> endpointQueue,
              std::weak_ptr<MessageQueueManager<RTPSDataBatchSubMessage>> batchQueue);
    // One queued message; never raises.
    void Operation();

private:
    void Route(const RTPSMessage& message);
    void RouteData(const RTPSMessage& message, const std::shared_ptr<RTPSMessageHeader>& current,
                   const rtps::Submessage& submessage);
    void RouteDataBatch(const RTPSMessage& message, const std::shared_ptr<RTPSMessageHeader>& current,
                        const rtps::Submessage& submessage);
    // The user-data processor of the writer's type; empty, with a warning, for an unknown writer.
    std::shared_ptr<PassiveUserDataProcessor> ProcessorOfWriter(const RTPSMessageHeader& rtps,
                                                                const RTPSUserDataMessageHeader& header,
                                                                std::int64_t sequenceNumber) const;
    // In RECORD_DISSECTION: until every announcement routed so far has been processed.
    void WaitForEndpointDiscovery();
    bool Stopping() const { return stopping && stopping->load(); }

    std::weak_ptr<MessageQueueManager<RTPSMessage>> rtpsMessageQueue;
    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantDiscoveryQueue;
    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> endpointDiscoveryQueue;
    std::weak_ptr<MessageQueueManager<RTPSDataBatchSubMessage>> dataBatchQueue;
    std::shared_ptr<InternalEngineConfiguration> configuration;
    std::shared_ptr<EngineDB> engineDB;
    std::shared_ptr<PipelineLoad> endpointWork;
    std::shared_ptr<const std::atomic<bool>> stopping;
    // Recordings are routed one message at a time in queue order, so that the wait for endpoint
    // discovery covers every announcement that came before a user sample on the wire.
    const bool inWireOrder;
    std::mutex wireOrder;
    UnknownVendors unknownVendors;  // senders warned about in this engine run
};
