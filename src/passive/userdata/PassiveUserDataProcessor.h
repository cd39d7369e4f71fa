#pragma once

// Dissects the user data of one type seen on the wire: every message of a known writer of the type
// passes through this processor's own queue, is decoded from its serialized data and delivered.

#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "dissection/DataProcessor.h"
#include "passive/wire/RtpsRecords.h"
#include "passive/queue/MessageQueueManager.h"

class PipelineLoad;

class PassiveUserDataProcessor : public DataProcessor {
public:
    // The processor with its queue, whose runs reach it through a weak reference: a run posted before
    // the processor's end finds it gone and does nothing. Its queue counts records in pipelineLoad
    // and has at most maxRuns runs under way (0: one run per record; see MessageQueueManager).
    static std::shared_ptr<PassiveUserDataProcessor> Create(std::string typeName, mw::DynamicTypePtr dynamicType,
                                                            std::shared_ptr<boost::asio::thread_pool> pool,
                                                            SampleSink sampleSink,
                                                            std::shared_ptr<InternalEngineConfiguration> configuration,
                                                            std::shared_ptr<EngineDB> engineDB,
                                                            std::shared_ptr<PipelineLoad> pipelineLoad,
                                                            std::size_t maxRuns = 0);

    PassiveUserDataProcessor(std::string typeName, mw::DynamicTypePtr dynamicType,
                             std::shared_ptr<boost::asio::thread_pool> pool, SampleSink sampleSink,
                             std::shared_ptr<InternalEngineConfiguration> configuration,
                             std::shared_ptr<EngineDB> engineDB);
    ~PassiveUserDataProcessor() override;

    // One queued message, or on a queue of limited runs up to kRecordsAtOnce; never raises.
    void Operation() override;
    static constexpr std::size_t kRecordsAtOnce = 8;
    void Terminate() override {}

    std::shared_ptr<MessageQueueManager<RTPSUserDataMessage>> userDataQueue;
    std::shared_ptr<boost::asio::thread_pool> pool;

private:
    void Process(const std::shared_ptr<RTPSUserDataMessage>& message);
};
