#pragma once

// Takes one RTPS message at a time from the engine's RTPS queue, walks its sub-messages, applies
// INFO_TS times, and routes every DATA and DATA_BATCH by its writer: participant and endpoint
// announcements to the discovery queues, user data to the queue of its type's processor, batches
// to the batch queue.

#include <atomic>
#include <memory>
#include <optional>

#include "passive/db/PassiveEngineDB.h"
#include "passive/queue/MessageQueueManager.h"
#include "passive/wire/RtpsRecords.h"
#include "passive/wire/RtpsSubmessages.h"
#include "passive/wire/UnknownVendors.h"

class EngineDB;
class InternalEngineConfiguration;
class PassiveUserDataProcessor;

// INFO_TS time in nanoseconds since the epoch; nothing for the times RTPS reserves as invalid and
// for a sub-message too short to hold one.
std::optional<std::int64_t> InfoTimestamp(const rtps::Submessage& submessage);

class PassiveRTPSMessageProcessor {
public:
    // endpointWork counts the participant and endpoint announcements handed to discovery until the
    // database holds what they teach (the discovery processors release them); stopping is set when
    // the engine terminates, and waits give up on it.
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
    // The writer's record and the user-data processor of its type; empty, with a warning, for an
    // unknown writer.
    WriterRoute RouteOfWriter(const RTPSMessageHeader& rtps, const RTPSUserDataMessageHeader& header,
                              std::int64_t sequenceNumber) const;
    // In RECORD_DISSECTION: until the database holds what every announcement routed so far teaches.
    void WaitForDiscovery();
    bool Stopping() const { return stopping && stopping->load(); }

    std::weak_ptr<MessageQueueManager<RTPSMessage>> rtpsMessageQueue;
    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantDiscoveryQueue;
    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> endpointDiscoveryQueue;
    std::weak_ptr<MessageQueueManager<RTPSDataBatchSubMessage>> dataBatchQueue;
    std::shared_ptr<InternalEngineConfiguration> configuration;
    std::shared_ptr<EngineDB> engineDB;
    std::shared_ptr<PipelineLoad> endpointWork;
    std::shared_ptr<const std::atomic<bool>> stopping;
    // Recordings are routed one message at a time in queue order, on a thread of their own (the
    // engine's routing pool), so that the wait for discovery covers every announcement that came
    // before a user sample on the wire and no worker waits for it.
    const bool inWireOrder;
    UnknownVendors unknownVendors;  // senders warned about in this engine run
};
