#pragma once

// Takes one DATA_BATCH at a time from the engine's batch queue, splits it into its samples and
// hands each to the user-data processor of its writer's type, as the router hands over a DATA.

#include <memory>

#include "passive/queue/MessageQueueManager.h"
#include "passive/wire/RtpsRecords.h"

class EngineDB;
class InternalEngineConfiguration;

class PassiveDataBatchProcessor {
public:
    // The database is the engine's PassiveEngineDB.
    PassiveDataBatchProcessor(std::shared_ptr<InternalEngineConfiguration> configuration,
                              std::shared_ptr<EngineDB> engineDB);
    ~PassiveDataBatchProcessor();
    PassiveDataBatchProcessor(const PassiveDataBatchProcessor&) = delete;
    PassiveDataBatchProcessor& operator=(const PassiveDataBatchProcessor&) = delete;

    void Init(std::weak_ptr<MessageQueueManager<RTPSDataBatchSubMessage>> batchQueue);

    // Splits one queued batch; never raises.
    void Operation();

private:
    void Split(const RTPSDataBatchSubMessage& batch);

    std::weak_ptr<MessageQueueManager<RTPSDataBatchSubMessage>> dataBatchQueue;
    std::shared_ptr<InternalEngineConfiguration> configuration;
    std::shared_ptr<EngineDB> engineDB;
};
