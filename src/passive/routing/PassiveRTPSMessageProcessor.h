#pragma once

// Takes one RTPS message at a time from the engine's RTPS queue, walks its sub-messages, applies
// INFO_TS times, and routes every DATA and DATA_BATCH by its writer: participant and endpoint
// announcements to the discovery queues (or, for a recording, to be learnt at once), user data to
// the queue of its type's processor. A batch is split into its samples while its message is taken
// apart, and they are handed on in its place like DATA, so that one worker delivers them where the
// batch was on the wire.
//
// Routing a message is two steps: taking it apart into records, which needs nothing but the
// message, and handing each record on, which reads (and, for announcements in a recording, changes)
// what the engine knows. A recording's messages are taken apart on several threads at once and
// handed on one at a time in wire order.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "passive/db/CaptureNumber.h"
#include "passive/db/PassiveEngineDB.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"
#include "passive/queue/MessageQueueManager.h"
#include "passive/routing/InOrderCommits.h"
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
              std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> endpointQueue);
    // Announcements of one kind: read while their message is taken apart, learnt when handed on.
    struct Learner {
        // Safe on several threads at once.
        std::function<ReadAnnouncement(const RTPSDataSubMessage&)> read;
        // Learns what read answered on the calling thread (the database holds it when this
        // returns); never raises.
        std::function<void(const std::shared_ptr<RTPSDataSubMessage>&, ReadAnnouncement)> learn;
    };
    // For a recording, handed on in wire order: announcements are learnt as they are handed on, so
    // that the user data after them finds what they teach without waiting for another thread; user
    // data and discovery samples reach the workers in batches, woken (wakeDeliveries for the
    // discovery samples) when the router runs out of messages.
    void LearnInWireOrder(Learner participants, Learner endpoints, std::function<void()> wakeDeliveries);
    // One queued message; never raises.
    void Operation();

private:
    // One record of a message and what routing does with it.
    struct RoutedRecord {
        enum class Kind : std::uint8_t { kParticipant, kEndpoint, kUserData, kBatch, kCaptureEnd };
        Kind kind;
        std::shared_ptr<RTPSDataSubMessage> data;
        std::shared_ptr<RTPSDataBatchSubMessage> batch;
        ReadAnnouncement announcement;  // for a recording's announcements
        CaptureNumber endedCapture = kNoCapture;  // for kCaptureEnd
    };
    // Messages a routing run takes from the queue at once in wire order: the queue and the turn
    // to hand on are locked once for them.
    static constexpr std::size_t kMessagesAtOnce = 16;
    // The records of the messages taken at once, in wire order; usually one a message. Held in
    // place: they are made on one thread and dropped on another.
    using MessageRecords = boost::container::small_vector<RoutedRecord, kMessagesAtOnce>;

    // Messages taken apart at once, waiting for their turn to be handed on.
    struct TakenApart {
        MessageRecords records;
        std::size_t messages = 0;
        std::shared_ptr<PipelineLoad> load;  // counts each of the messages until handed on
    };

    // Hands the message's count in its capture's load to its records from `first` on.
    static void PassOrigin(RTPSMessage& message, MessageRecords& records, std::size_t first);
    // Appends the records of a message, in wire order; safe on several threads at once.
    void TakeApart(const RTPSMessage& message, MessageRecords& records);
    void TakeApartData(const RTPSMessage& message, const std::shared_ptr<RTPSMessageHeader>& current,
                       const rtps::Submessage& submessage, MessageRecords& records);
    void TakeApartDataBatch(const RTPSMessage& message, const std::shared_ptr<RTPSMessageHeader>& current,
                            const rtps::Submessage& submessage, MessageRecords& records);
    // Hands the records on; for a recording, one message at a time in wire order.
    void HandOn(MessageRecords& records);
    void HandOnUserData(std::shared_ptr<RTPSDataSubMessage>& data);
    void HandOnBatch(RTPSDataBatchSubMessage& batch);
    // A routed user-data message (a DATA or a batch sample) to its processor's queue.
    void HandToProcessor(const std::shared_ptr<PassiveUserDataProcessor>& processor,
                         std::shared_ptr<RTPSUserDataMessage> message);
    // Hands the pending user data to its processor's queue.
    void HandOverPendingUserData();
    // The writer's record and the user-data processor of its type, used by `capture` from now on;
    // empty, with a warning, for an unknown writer.
    WriterRoute RouteOfWriter(const RTPSMessageHeader& rtps, const RTPSUserDataMessageHeader& header,
                              std::int64_t sequenceNumber, CaptureNumber capture);
    bool InWireOrder() const { return static_cast<bool>(wireOrder); }
    // Wakes the queues of quietProcessors and the discovery sample deliveries for what was handed
    // to them, and forgets the processors, once no message is left to route.
    void WakeWorkersWhenIdle();

    std::weak_ptr<MessageQueueManager<RTPSMessage>> rtpsMessageQueue;
    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantDiscoveryQueue;
    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> endpointDiscoveryQueue;
    std::shared_ptr<InternalEngineConfiguration> configuration;
    std::shared_ptr<EngineDB> engineDB;
    Learner learnParticipant;
    Learner learnEndpoint;
    std::function<void()> wakeSampleDeliveries;
    UnknownVendors unknownVendors;  // senders warned about in this engine run
    // For a recording: the messages' records, handed on in the order the queue gave the messages.
    std::unique_ptr<InOrderCommits<TakenApart>> wireOrder;

    // Read and changed only by the one thread handing a recording's records on.
    // The processors handed user data quietly since their queues were last woken.
    std::vector<std::shared_ptr<PassiveUserDataProcessor>> quietProcessors;
    // Consecutive user data of one processor, handed to its queue together (one lock) when a
    // record of another processor or kind comes, at kWakeBatch records, and after each run of
    // messages: the wire order across processors and kinds is kept for a single worker.
    std::shared_ptr<PassiveUserDataProcessor> pendingProcessor;
    std::vector<std::shared_ptr<RTPSUserDataMessage>> pendingUserData;
    // The route last looked up, valid while the database has not changed since: a recording's
    // samples mostly come in runs from one writer.
    struct LastRoute {
        RTPSGuidKey key;
        CaptureNumber capture = kNoCapture;
        std::uint64_t databaseVersion = 0;
        WriterRoute route;
    };
    std::optional<LastRoute> lastRoute;
};
