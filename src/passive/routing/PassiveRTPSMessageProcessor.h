#pragma once

// Takes one RTPS message at a time from the engine's RTPS queue, walks its sub-messages, applies
// INFO_TS times, and routes every DATA and DATA_BATCH by its writer: participant and endpoint
// announcements to the discovery queues (or, for a recording, to be learnt at once), user data to
// the queue of its type's processor, batches to the batch queue.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    PassiveRTPSMessageProcessor(std::shared_ptr<InternalEngineConfiguration> configuration,
                                std::shared_ptr<EngineDB> engineDB);
    ~PassiveRTPSMessageProcessor();
    PassiveRTPSMessageProcessor(const PassiveRTPSMessageProcessor&) = delete;
    PassiveRTPSMessageProcessor& operator=(const PassiveRTPSMessageProcessor&) = delete;

    void Init(std::weak_ptr<MessageQueueManager<RTPSMessage>> rtpsQueue,
              std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantQueue,
              std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> endpointQueue,
              std::weak_ptr<MessageQueueManager<RTPSDataBatchSubMessage>> batchQueue);
    // Learns one announcement on the calling thread (the database holds what it teaches when it
    // returns); never raises.
    using Learner = std::function<void(const std::shared_ptr<RTPSDataSubMessage>&)>;
    // For a recording, routed on one thread in wire order: announcements are learnt as they are
    // routed, so that the user data after them finds what they teach without waiting for another
    // thread; user data and discovery samples reach the workers in batches, woken by this thread
    // (wakeDeliveries for the discovery samples) when it runs out of messages.
    void LearnInWireOrder(Learner participants, Learner endpoints, std::function<void()> wakeDeliveries);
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
    bool InWireOrder() const { return static_cast<bool>(learnEndpoint); }
    // Wakes the queues of quietProcessors and the discovery sample deliveries for what was handed
    // to them, and forgets the processors.
    void WakeWorkers();

    std::weak_ptr<MessageQueueManager<RTPSMessage>> rtpsMessageQueue;
    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantDiscoveryQueue;
    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> endpointDiscoveryQueue;
    std::weak_ptr<MessageQueueManager<RTPSDataBatchSubMessage>> dataBatchQueue;
    std::shared_ptr<InternalEngineConfiguration> configuration;
    std::shared_ptr<EngineDB> engineDB;
    Learner learnParticipant;
    Learner learnEndpoint;
    std::function<void()> wakeSampleDeliveries;
    UnknownVendors unknownVendors;  // senders warned about in this engine run
    // In wire order: the processors handed user data quietly since their queues were last woken.
    std::vector<std::shared_ptr<PassiveUserDataProcessor>> quietProcessors;
};
