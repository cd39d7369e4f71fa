#pragma once

// Learns participants from their Data(p) announcements and delivers each one as a
// "ParticipantDiscovery" sample.

#include <memory>
#include <span>

#include <boost/asio/thread_pool.hpp>

#include "dissection/DataProcessor.h"
#include "passive/wire/RtpsRecords.h"
#include "passive/db/RTPSGuidKey.h"
#include "passive/queue/MessageQueueManager.h"
#include "passive/queue/PipelineLoad.h"

class PassiveParticipantDiscoveryRecord;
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
    // Learns one Data(p) on the calling thread (the database holds the participant when this
    // returns) and has its sample delivered; never raises.
    void Learn(const std::shared_ptr<RTPSDataSubMessage>& message);
    void Terminate() override;

    // Fills record and key from the parameter list; raises on a list it cannot read.
    void ParseParameterList(std::span<const std::uint8_t> list, const RTPSUserDataMessage& message,
                            PassiveParticipantDiscoveryRecord& record, RTPSGuidKey& key) const;
    void FeedOutputterByRecord(DDSSample& sample, const PassiveParticipantDiscoveryRecord& record) const;

private:
    void Process(const std::shared_ptr<RTPSDataSubMessage>& message);

    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantQueue;
    std::shared_ptr<SampleDeliveries> deliveries;
};
