/*
 * Builds and tears down the engine database. ClearListener takes the listener gate alone, so it
 * returns only after the deliveries in progress finish, and it zeroes consumedOutputKinds together
 * with the listener and kinds.
 */
#include "core/engine/EngineDB.h"

#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/SampleRecords.h"

EngineDB::EngineDB(std::shared_ptr<InternalEngineConfiguration> engineConfiguration, SampleSink sink)
    : configuration(std::move(engineConfiguration)), sampleSink(std::move(sink)) {
    VT_LOG(Velorin::trace, "EngineDB::EngineDB");
}

EngineDB::~EngineDB() {
    VT_LOG(Velorin::trace, "EngineDB::~EngineDB");
    sampleQueue.Clear();
    configuration.reset();
    sampleSink = nullptr;
}

void EngineDB::ClearListener() {
    ExclusiveGateHold hold(listenerGate);
    listener = nullptr;
    eventKinds = 0;
    if (configuration) configuration->consumedOutputKinds = 0;
}
