#pragma once

// The base of the active and passive engines: the validated configuration, the engine database, the
// facade's engine lock and the sample sink, with the loading of the DDS XML files, the listener
// registration and the delivery of every dissected sample.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "Velorin/EngineListener.h"
#include "dissection/DataProcessor.h"

class EngineDB;
class InternalEngineConfiguration;

class DDSEngine {
public:
    DDSEngine(std::shared_ptr<InternalEngineConfiguration> configuration, std::shared_mutex* engineLock);
    virtual ~DDSEngine();
    DDSEngine(const DDSEngine&) = delete;
    DDSEngine& operator=(const DDSEngine&) = delete;

    // Loads the DDS XML files into a new EngineDDSConfig of the configuration and builds the metadata
    // type processors. Derived engines call it first in their Init.
    void InitBase();

    // Stores listener and kinds as a pair under the listener gate. Kinds whose output the configuration
    // disables are refused, and then no listener stays bound. Called under the engine lock.
    void BindListener(Velorin::EngineListener* listener, std::uint32_t eventKinds);

    // The sample sink's target; safe on several threads at once. An exception from a listener callback
    // ends the delivery of that sample (nothing later for it happens) and passes to the caller.
    void HandleDissectedSample(std::shared_ptr<DissectedSample> sample, DataProcessor* producer);

    // A sink that delivers through this engine, for derived engines to bind.
    SampleSink MakeSampleSink();

    // The database a derived engine created in its Init; raises when there is none.
    EngineDB& Database() const;

    // Read by engine threads while the caller's thread terminates the engine; once it is set, no listener
    // callback starts.
    std::atomic<bool> terminated{false};
    std::shared_ptr<InternalEngineConfiguration> configuration;
    std::shared_ptr<EngineDB> engineDB;
    // The facade's lock, not owned; derived engines take it for reader and writer changes and termination.
    // A listener callback may inject, and injection takes this lock shared. So nobody waits for a
    // callback while holding it exclusively: not for the listener gate, a handler's detach or a worker's
    // stop. Such waits come first, or are made with the lock held shared.
    std::shared_mutex* engineLock;
    SampleSink sampleSink;
};
