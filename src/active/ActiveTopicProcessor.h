#pragma once

// Turns what one topic's reader receives into dissected samples, on the threads of the
// "TopicDissectorWorker" wait set.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dissection/DataProcessor.h"
#include "middleware/transport/Entities.h"

class ActiveEngineDB;
class DDSSample;

class ActiveTopicProcessor : public DataProcessor {
public:
    ActiveTopicProcessor(std::shared_ptr<mw::DataReader> reader, std::string topicName, mw::DynamicTypePtr dynamicType,
                         std::shared_ptr<mw::AsyncWaitSet> waitSet, SampleSink sampleSink,
                         std::shared_ptr<InternalEngineConfiguration> configuration,
                         std::shared_ptr<ActiveEngineDB> engineDB);
    // Detaches the handler first, waiting for a dispatch in progress.
    ~ActiveTopicProcessor() override;

    // Arms the reader's data-available condition on the wait set; false (logged) on failure.
    bool InitializeDissectorDataHandlers();
    // Detaches the handler, waiting for a dispatch in progress; no dispatch follows. Destruction does
    // it too.
    void StopDispatching();
    void Operation() override;
    void Terminate() override {}

    const std::string& TopicName() const { return topicName; }
    const std::string& ReaderName() const { return readerName; }

private:
    // One taken sample into a delivered one. Failures of the data walk drop only this sample.
    void ProcessSample(mw::ReceivedSample& received);
    bool DissectData(mw::ReceivedSample& received, const std::shared_ptr<DDSSample>& sample, std::int64_t sequence);

    std::shared_ptr<mw::DataReader> reader;
    std::shared_ptr<mw::AsyncWaitSet> waitSet;
    const std::string topicName;
    const std::string readerName;
    std::shared_ptr<mw::WaitSetCondition> condition;
    std::weak_ptr<ActiveEngineDB> activeDB;
    std::int32_t domainId = 0;
    std::mutex lock;
};

// "0x" is not part of it: each of the 16 bytes as two lowercase hexadecimal digits, or
// "[invalid handle]".
std::string InstanceHandleText(const mw::InstanceHandle& handle);
