#pragma once

// The base of the engines' databases: the bound listener with its event kinds, the gate that guards
// them, and the queue of samples waiting for the caller.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Velorin/EngineListener.h"
#include "core/engine/ListenerGate.h"
#include "core/engine/SampleQueue.h"
#include "dissection/DataProcessor.h"

class InternalEngineConfiguration;

class EngineDB {
public:
    EngineDB(std::shared_ptr<InternalEngineConfiguration> configuration, SampleSink sampleSink);
    // Releases every queued sample, then the configuration and the sink.
    virtual ~EngineDB();
    EngineDB(const EngineDB&) = delete;
    EngineDB& operator=(const EngineDB&) = delete;

    void PushSample(std::shared_ptr<DissectedSample> sample) { sampleQueue.Push(std::move(sample)); }
    // The oldest queued sample, or null; never waits.
    std::shared_ptr<DissectedSample> PopSample() { return sampleQueue.Pop(); }
    std::size_t SampleQueueSize() const { return sampleQueue.Size(); }
    // No listener and no event kind; waits for the deliveries in progress.
    void ClearListener();

    SampleQueue sampleQueue;
    // Not owned. Read under the gate held shared, written under it held alone.
    Velorin::EngineListener* listener = nullptr;
    // EngineListenerEventsOptions bits; flag 2^n is bit n.
    std::uint32_t eventKinds = 0;
    ListenerGate listenerGate;
    std::shared_ptr<InternalEngineConfiguration> configuration;
    SampleSink sampleSink;
};
