/*
 * Builds and tears down the base sample processor.
 */
#include "dissection/DataProcessor.h"

#include <stdexcept>

#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"

// The base gets engineConfiguration before it is moved into configuration, since a base is built
// before the members. The spread shares come from the base's columns and type and from the
// configuration member.
DataProcessor::DataProcessor(std::string name, mw::DynamicTypePtr type, SampleSink sink,
                             std::shared_ptr<InternalEngineConfiguration> engineConfiguration,
                             std::shared_ptr<EngineDB> database)
    : TypeProcessor(std::move(name), std::move(type), engineConfiguration),
      configuration(std::move(engineConfiguration)),
      sampleSink(std::move(sink)),
      engineDB(std::move(database)),
      columnShares(columns),
      configurationShares(configuration),
      typeShares(dynamicType) {
    VT_LOG(Velorin::debug, "DataProcessor::DataProcessor for TypeName " + typeName);
    if (configuration->enableCSVOutput) throw std::runtime_error("CSV SampleLogger is deprecated");
}

DataProcessor::~DataProcessor() {
    VT_LOG(Velorin::trace, "DataProcessor::~DataProcessor - " + typeName);
    // Only this object's own references are dropped here; the spread shares keep the configuration
    // alive until they are destroyed.
    engineDB.reset();
    configuration.reset();
    sampleSink = nullptr;
}

void DataProcessor::NoOp() {}
