#pragma once

// Learns participants from their Data(p) announcements and delivers each one as a
// "ParticipantDiscovery" sample.

#include <memory>
#include <span>

#include "dissection/DataProcessor.h"
#include "passive/wire/RtpsRecords.h"
#include "passive/db/RTPSGuidKey.h"
#include "passive/queue/MessageQueueManager.h"

class PassiveParticipantDiscoveryRecord;
class DDSSample;

class PassiveParticipantDiscoveryProcessor : public DataProcessor {
public:
    PassiveParticipantDiscoveryProcessor(SampleSink sampleSink, std::shared_ptr<InternalEngineConfiguration> configuration,
                                         std::shared_ptr<EngineDB> engineDB);
    ~PassiveParticipantDiscoveryProcessor() override;

    void Init(std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> queue);
    // One queued Data(p); never raises.
    void Operation() override;
    void Terminate() override;

    // Fills record and key from the parameter list; raises on a list it cannot read.
    void ParseParameterList(std::span<const std::uint8_t> list, const RTPSUserDataMessage& message,
                            PassiveParticipantDiscoveryRecord& record, RTPSGuidKey& key) const;
    void FeedOutputterByRecord(DDSSample& sample, const PassiveParticipantDiscoveryRecord& record) const;

private:
    void Process(const std::shared_ptr<RTPSDataSubMessage>& message);

    std::weak_ptr<MessageQueueManager<RTPSDataSubMessage>> participantQueue;
};
