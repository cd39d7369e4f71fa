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

class PassiveParticipantDiscoveryProcessor : public DataProcessor {
public:
    PassiveParticipantDiscoveryProcessor(SampleSink sampleSink, std::shared_ptr<InternalEngineConfiguration> configuration,
                                         std::shared_ptr<EngineDB> engineDB);
    ~PassiveParticipantDiscoveryProcessor() override;

    // announcementsInWork, when given, holds one unit per queued announcement, released once the
    // database holds what the announcement teaches (before its sample is made and delivered).
    void Init(std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> queue,
              std::shared_ptr<PipelineLoad> announcementsInWork = nullptr);
    // Samples are made and delivered on `pool`, counted in `load`, so that the next announcement
    // is learnt without waiting for them; by default on the thread that learnt the announcement.
    // The processor must outlive the pool's threads.
    void DeliverOn(std::shared_ptr<boost::asio::thread_pool> pool, std::shared_ptr<PipelineLoad> load);
    // One queued Data(p); never raises.
    void Operation() override;
    void Terminate() override;

    // Fills record and key from the parameter list; raises on a list it cannot read.
    void ParseParameterList(std::span<const std::uint8_t> list, const RTPSUserDataMessage& message,
                            PassiveParticipantDiscoveryRecord& record, RTPSGuidKey& key) const;
    void FeedOutputterByRecord(DDSSample& sample, const PassiveParticipantDiscoveryRecord& record) const;

private:
    void Process(const std::shared_ptr<RTPSDataSubMessage>& message, PipelineLoadHold& inWork);

    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantQueue;
    std::shared_ptr<PipelineLoad> inWorkLoad;
    std::shared_ptr<boost::asio::thread_pool> deliveryPool;
    std::shared_ptr<PipelineLoad> deliveryLoad;
};
