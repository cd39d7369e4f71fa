#pragma once

// The base of every sample processor: a type processor that also holds the engine's configuration,
// sample sink and database, and declares the operations the engines drive.

#include <functional>
#include <memory>
#include <string>

#include "core/memory/SpreadShares.h"
#include "dissection/TypeProcessor.h"

class DataProcessor;
class DissectedSample;
class EngineDB;
class InternalEngineConfiguration;

// The engine's delivery of one finished sample, called on the producing processor's thread.
using SampleSink = std::function<void(std::shared_ptr<DissectedSample>, DataProcessor*)>;

class DataProcessor : public TypeProcessor {
public:
    DataProcessor(std::string typeName, mw::DynamicTypePtr dynamicType, SampleSink sampleSink,
                  std::shared_ptr<InternalEngineConfiguration> configuration, std::shared_ptr<EngineDB> engineDB);
    virtual ~DataProcessor();

    // One unit of input (everything a reader holds, one queued message) into dissected samples.
    virtual void Operation() = 0;
    // Keeps the operation slots in their order; does nothing.
    virtual void NoOp();
    virtual void Terminate() = 0;

    std::shared_ptr<InternalEngineConfiguration> configuration;
    SampleSink sampleSink;
    std::shared_ptr<EngineDB> engineDB;
    // The column list, the configuration and the type as the samples of this type and their values
    // hold them: made and dropped on many threads at once.
    memory::SpreadShares<const ColumnList> columnShares;
    memory::SpreadShares<InternalEngineConfiguration> configurationShares;
    memory::SpreadShares<const mw::DynamicType> typeShares;
};
