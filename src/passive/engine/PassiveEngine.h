#pragma once

// The engine of the modes that never join the domain: live capture (PASSIVE_DYNAMIC_MONITORING),
// recordings (RECORD_DISSECTION) and type introspection (TYPE_INTROSPECTION). It owns the pools,
// the database, the four fixed processors with their queues and every packet processor it starts:
//
// packet processor -> rtpsMessageQueue -> router (which splits data batches) -> participant / endpoint
// queues and the per-type user-data queues -> dissected sample -> the engine's sample sink.

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "core/engine/EngineServices.h"
#include "passive/db/CaptureNumber.h"
#include "passive/queue/CaptureShare.h"
#include "passive/queue/MessageQueueManager.h"
#include "passive/wire/RtpsRecords.h"

class PassiveEndpointDiscoveryProcessor;
class PassiveEngineDB;
class PassiveEthernetPacketsProcessor;
class PassiveParticipantDiscoveryProcessor;
class PassiveRTPSMessageProcessor;
class PipelineLoad;

class PassiveEngine : public PassiveEngineServices {
public:
    PassiveEngine(std::shared_ptr<InternalEngineConfiguration> configuration, std::shared_mutex* engineLock);
    ~PassiveEngine() override;

    void Init() override;
    void RunNICMonitoring() override;
    // Reads the recording on a thread of its own, beside any other recordings, which share the
    // workers with it; no lock is held while a blocking call waits. A blocking call returns once
    // every record taken from its recording has been dissected and delivered, whatever still runs
    // beside it, or when the engine terminates. Once termination has begun, the call is refused
    // (std::runtime_error) and opens nothing.
    void DissectRecordingFile(const std::string& recordFilePath, bool blocking) override;
    // Every recording read to its end and every record taken from it dissected and delivered.
    // Not while Terminate runs.
    bool IsDissectionComplete();
    // Stops the captures, the routing threads and the workers, then empties the database. Takes no
    // lock: the threads it joins run listener callbacks, which may call the facade. Frees nothing
    // that a call in flight reads; the destructor does.
    void Terminate() override;
    void AddWriterDiscoveryData(const std::string& writerGuid, const std::string& topicName,
                                const std::string& typeName) override;
    std::vector<DiscoveredWriter> DiscoveredWriters() const override;

    std::shared_ptr<boost::asio::thread_pool> workerPool;
    std::shared_ptr<boost::asio::thread_pool> routingPool;
    std::shared_ptr<PassiveRTPSMessageProcessor> rtpsMessageProcessor;
    std::shared_ptr<PassiveParticipantDiscoveryProcessor> participantDiscoveryProcessor;
    std::shared_ptr<PassiveEndpointDiscoveryProcessor> endpointDiscoveryProcessor;
    // Captures still running (or ended and not yet released), under capturesLock.
    std::vector<std::shared_ptr<PassiveEthernetPacketsProcessor>> packetProcessors;
    std::shared_ptr<MessageQueueManager<RTPSMessage>> rtpsMessageQueue;
    std::shared_ptr<MessageQueueManager<RTPSDataSubMessage>> endpointDiscoveryQueue;
    std::shared_ptr<MessageQueueManager<RTPSDataSubMessage>> participantDiscoveryQueue;

private:
    PassiveEngineDB& PassiveDatabase() const;
    // Raises the refusal of `call` once termination has begun.
    void RefuseOnceStopping(const char* call) const;
    // Starts a capture and lists it; it is released once it has ended. Refused once termination has
    // begun, atomically with Terminate taking the list.
    void StartCapture(const std::shared_ptr<PassiveEthernetPacketsProcessor>& processor, const char* call);
    // Stops and joins the captures and both pools; holds no lock while it waits.
    void StopThreads();
    // Joins and drops the captures that have ended: their sources were closed as they ended.
    void ReleaseEndedCaptures();
    std::vector<std::shared_ptr<PassiveEthernetPacketsProcessor>> TakeCaptures();
    // Nothing queued or in work, and the samples delivered (or, when notified, waiting for the caller).
    bool IsPipelineIdle();
    // Delivered samples are with the listener, or, when it is not notified, taken by the caller.
    bool SamplesTaken();

    // Held only briefly, never across a wait: capture threads, pool tasks and calls take it.
    std::mutex capturesLock;
    // Captures started, under capturesLock: the number of the last one.
    CaptureNumber capturesStarted = kNoCapture;

    // Records queued or being processed anywhere in the pipeline: a capture beyond its share holds
    // back above a high-water mark of it; IsDissectionComplete waits for it to fall to zero.
    std::shared_ptr<PipelineLoad> pipelineLoad;
    // The captures running, which share the pipeline's bound.
    std::shared_ptr<CaptureShares> captureShares = std::make_shared<CaptureShares>();
    // Set when termination begins; every wait of the pipeline gives up on it.
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
};

// Makes the facade create PassiveEngine for the passive modes. The shared library does this when it
// loads; programs linking the components call it themselves.
void InstallPassiveEngine();
