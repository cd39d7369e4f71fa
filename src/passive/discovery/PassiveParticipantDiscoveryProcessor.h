#pragma once

// Learns participants from their Data(p) announcements and delivers each one as a
// "ParticipantDiscovery" sample.

#include <memory>
#include <optional>
#include <span>

#include <boost/asio/thread_pool.hpp>

#include "dissection/DataProcessor.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"
#include "passive/wire/RtpsRecords.h"
#include "passive/db/RTPSGuidKey.h"
#include "passive/queue/MessageQueueManager.h"
#include "passive/queue/PipelineLoad.h"

class DDSSample;
class SampleDeliveries;

class PassiveParticipantDiscoveryProcessor : public DataProcessor {
public:
    PassiveParticipantDiscoveryProcessor(SampleSink sampleSink, std::shared_ptr<InternalEngineConfiguration> configuration,
                                         std::shared_ptr<EngineDB> engineDB);
    ~PassiveParticipantDiscoveryProcessor() override;

    void Init(std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> queue);
    // Samples are made and delivered through `deliveries`, so that the next announcement is learnt
    // without waiting for them; by default on the thread that learnt the announcement. The
    // processor must outlive the threads of their pool.
    void DeliverOn(std::shared_ptr<SampleDeliveries> deliveries);
    // One queued Data(p); never raises.
    void Operation() override;
    // Reads a Data(p) without learning it; safe on several threads at once. The record is empty,
    // with the failure logged, when the announcement cannot be read.
    ReadAnnouncement Read(const RTPSDataSubMessage& message) const;
    // Learns one Data(p) on the calling thread (the database holds the participant when this
    // returns) and has its sample delivered; never raises. `read` is what Read of this processor
    // answered for the message; when absent, the message is read here.
    void Learn(const std::shared_ptr<RTPSDataSubMessage>& message, std::optional<ReadAnnouncement> read = std::nullopt);
    void Terminate() override;

    // Fills record and key from the parameter list; raises on a list it cannot read.
    void ParseParameterList(std::span<const std::uint8_t> list, const RTPSUserDataMessage& message,
                            PassiveParticipantDiscoveryRecord& record, RTPSGuidKey& key) const;
    void FeedOutputterByRecord(DDSSample& sample, const PassiveParticipantDiscoveryRecord& record) const;

private:
    void Process(const std::shared_ptr<RTPSDataSubMessage>& message, const ReadAnnouncement& read);

    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantQueue;
    std::shared_ptr<SampleDeliveries> deliveries;
};
