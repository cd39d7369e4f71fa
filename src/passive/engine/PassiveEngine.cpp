#include "passive/engine/PassiveEngine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>

#include "Velorin/EngineListenerEventsOptions.h"
#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "passive/capture/PassiveEthernetPacketsProcessor.h"
#include "passive/db/PassiveEngineDB.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"
#include "passive/discovery/PassiveEndpointDiscoveryProcessor.h"
#include "passive/discovery/PassiveParticipantDiscoveryProcessor.h"
#include "passive/discovery/PassiveSampleDelivery.h"
#include "passive/engine/WriterGuidText.h"
#include "passive/queue/PipelineLoad.h"
#include "passive/routing/CaptureEnd.h"
#include "passive/routing/PassiveRTPSMessageProcessor.h"
#include "passive/userdata/PassiveUserDataProcessor.h"

namespace {

// One consumer run of a fixed processor. The engine owns the processor; the run only refers to it:
// runs still queued when Terminate stops the pool stay in the pool until it goes, and one holding
// its processor (which holds the pool) would keep both, and the engine's pipeline, alive for ever.
template <class Processor>
boost::function<void()> RunOf(const std::shared_ptr<Processor>& processor) {
    return [weak = std::weak_ptr<Processor>(processor)] {
        if (const auto alive = weak.lock()) alive->Operation();
    };
}

template <class Processor>
PassiveRTPSMessageProcessor::Learner LearnerOf(const std::shared_ptr<Processor>& processor) {
    return {[processor](const RTPSDataSubMessage& message) { return processor->Read(message); },
            [processor](const std::shared_ptr<RTPSDataSubMessage>& message, ReadAnnouncement read) {
                processor->Learn(message, std::move(read));
            }};
}

void CheckRecordingPath(const std::string& recordFilePath) {
    const std::filesystem::path path(recordFilePath);
    if (!std::filesystem::exists(path)) throw std::runtime_error(recordFilePath + " doesn't exist.");
    if (!std::filesystem::is_regular_file(path)) throw std::runtime_error(recordFilePath + " is not a file.");
    if (path.extension().string() != ".pcap") throw std::runtime_error(recordFilePath + " is not a pcap file.");
}

constexpr std::size_t kMostRoutingThreads = 2;

// Handlers not yet begun are dropped; a running one is joined. Joining a stopped pool again returns
// at once.
void StopPool(const std::shared_ptr<boost::asio::thread_pool>& pool) {
    if (!pool) return;
    pool->stop();
    pool->join();
}

}  // namespace

PassiveEngine::PassiveEngine(std::shared_ptr<InternalEngineConfiguration> engineConfiguration,
                             std::shared_mutex* lock)
    : PassiveEngineServices(std::move(engineConfiguration), lock) {}

PassiveEngine::~PassiveEngine() {
    // Terminate normally ran; an engine dropped without it must not leave threads behind.
    stopping->store(true);
    StopThreads();
}

PassiveEngineDB& PassiveEngine::PassiveDatabase() const { return static_cast<PassiveEngineDB&>(Database()); }

void PassiveEngine::Init() {
    VT_LOG(Velorin::debug, "PassiveEngine::Init");
    InitBase();
    const auto threads = static_cast<std::size_t>(configuration->threadPoolSize);
    workerPool = std::make_shared<boost::asio::thread_pool>(threads);
    // Recordings and live captures are routed on threads of their own: they take messages apart at
    // once and hand them on one at a time in wire order, learning the announcements; the workers
    // only dissect and deliver. Taking a message apart costs a fraction of dissecting it, so two
    // routing threads keep up with any number of workers; more would only wake and contend.
    const std::size_t routingThreads = std::min<std::size_t>(threads, kMostRoutingThreads);
    routingPool = std::make_shared<boost::asio::thread_pool>(routingThreads);
    sampleSink = MakeSampleSink();
    auto database = std::make_shared<PassiveEngineDB>(configuration, sampleSink);
    engineDB = database;
    pipelineLoad = std::make_shared<PipelineLoad>();

    rtpsMessageProcessor = std::make_shared<PassiveRTPSMessageProcessor>(configuration, engineDB);
    participantDiscoveryProcessor =
        std::make_shared<PassiveParticipantDiscoveryProcessor>(sampleSink, configuration, engineDB);
    endpointDiscoveryProcessor = std::make_shared<PassiveEndpointDiscoveryProcessor>(
        workerPool, sampleSink, configuration, engineDB, pipelineLoad);

    // The routing runs drain the queue, as many at once as there are routing threads; a recording's
    // capture wakes them for batches of messages, a live one for each.
    rtpsMessageQueue = std::make_shared<MessageQueueManager<RTPSMessage>>(routingPool, RunOf(rtpsMessageProcessor),
                                                                         pipelineLoad, routingThreads);
    // The discovery queues serve a router that does not learn announcements itself.
    participantDiscoveryQueue = std::make_shared<MessageQueueManager<RTPSDataSubMessage>>(
        workerPool, RunOf(participantDiscoveryProcessor), pipelineLoad);
    endpointDiscoveryQueue = std::make_shared<MessageQueueManager<RTPSDataSubMessage>>(
        workerPool, RunOf(endpointDiscoveryProcessor), pipelineLoad);

    rtpsMessageProcessor->Init(rtpsMessageQueue, participantDiscoveryQueue, endpointDiscoveryQueue);
    participantDiscoveryProcessor->Init(participantDiscoveryQueue);
    endpointDiscoveryProcessor->Init(endpointDiscoveryQueue);
    // The routing thread learns each announcement before it routes what follows it on the wire,
    // live as in a recording; the workers make and deliver the discovery samples.
    // With one worker, samples are delivered in wire order: every record is posted as it comes.
    auto deliveries = std::make_shared<SampleDeliveries>(workerPool, pipelineLoad, threads > 1 ? threads : 0);
    participantDiscoveryProcessor->DeliverOn(deliveries);
    endpointDiscoveryProcessor->DeliverOn(deliveries);
    rtpsMessageProcessor->LearnInWireOrder(LearnerOf(participantDiscoveryProcessor),
                                           LearnerOf(endpointDiscoveryProcessor), [deliveries] { deliveries->Wake(); });
}

void PassiveEngine::RunNICMonitoring() {
    VT_LOG(Velorin::debug, "PassiveEngine::RunNICMonitoring");
    // A Run that got the engine lock after Terminate finds the engine stopping and opens nothing.
    RefuseOnceStopping("PassiveEngine::RunNICMonitoring");
    auto processor = std::make_shared<PassiveEthernetPacketsProcessor>(captureShares);
    processor->Init(configuration->monitoredInterfaceName, rtpsMessageQueue,
                    PassiveEthernetPacketsProcessor::kLiveAdapter);
    StartCapture(processor, "PassiveEngine::RunNICMonitoring");
}

void PassiveEngine::DissectRecordingFile(const std::string& recordFilePath, bool blocking) {
    VT_LOG(Velorin::debug, "PassiveEngine::DissectRecordingFile");
    const char* const call = "PassiveEngine::DissectRecordingFile";
    RefuseOnceStopping(call);
    CheckRecordingPath(recordFilePath);
    auto processor = std::make_shared<PassiveEthernetPacketsProcessor>(captureShares);
    processor->Init(recordFilePath, rtpsMessageQueue, PassiveEthernetPacketsProcessor::kRecording);
    // The capture reads on a thread of its own: while the pipeline is full it waits, and no worker
    // that should drain the pipeline is taken by that wait. Recordings started on other threads, or
    // from listener callbacks, run beside this one: nothing is held from here on.
    StartCapture(processor, call);
    if (!blocking) return;
    // Safe: polls holding no lock, so the callbacks that deliver the recording (and any call they
    // make) never wait for this thread; Terminate ends the wait through the flag. The capture counts
    // each of its messages until every record made from it has been delivered or dropped, so the
    // wait is for this recording alone: the others beside it share the workers, and their share of
    // the pipeline bounds what its records wait behind.
    while (!terminated.load() && !(processor->IsFinished() && processor->InFlight() == 0 && SamplesTaken())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The call leaves nothing of its recording behind.
    if (!terminated.load()) ReleaseEndedCaptures();
}

void PassiveEngine::RefuseOnceStopping(const char* call) const {
    if (stopping->load()) throw std::runtime_error(std::string(call) + " the engine is shutting down");
}

void PassiveEngine::StartCapture(const std::shared_ptr<PassiveEthernetPacketsProcessor>& processor, const char* call) {
    std::lock_guard captures(capturesLock);
    // Terminate sets the flag before it takes the captures under this lock: a capture listed here is
    // one it stops, and none starts after it (the processor closes its source as it goes).
    RefuseOnceStopping(call);
    // What the capture learns is shared with the others running; what it sees go stays known to
    // them while they use it, until the router has handed on the capture's last message.
    const CaptureNumber number = ++capturesStarted;
    processor->Identify(number, CaptureEndRecord(number));
    // A capture closes its source as it ends, then asks a worker to release it: a worker is free to
    // wait for the capture thread's last instructions. The pool outlives both the task and the
    // capture thread: Terminate and the destructor join them before the pool goes.
    processor->Start([this] { boost::asio::post(*workerPool, [this] { ReleaseEndedCaptures(); }); });
    packetProcessors.push_back(processor);
}

void PassiveEngine::ReleaseEndedCaptures() {
    std::vector<std::shared_ptr<PassiveEthernetPacketsProcessor>> ended;
    {
        std::lock_guard captures(capturesLock);
        std::erase_if(packetProcessors, [&](const auto& processor) {
            if (!processor->IsFinished()) return false;
            ended.push_back(processor);
            return true;
        });
    }
    // Safe: after the lock; each thread has ended its loop, so the joins are short.
    for (const auto& processor : ended) processor->Terminate();
}

std::vector<std::shared_ptr<PassiveEthernetPacketsProcessor>> PassiveEngine::TakeCaptures() {
    std::lock_guard captures(capturesLock);
    return std::exchange(packetProcessors, {});
}

bool PassiveEngine::IsDissectionComplete() {
    // A capture loop counts what it enqueues before it ends, so the loops are read first.
    {
        std::lock_guard captures(capturesLock);
        for (const auto& processor : packetProcessors) {
            if (!processor->IsFinished()) return false;
        }
    }
    return IsPipelineIdle();
}

bool PassiveEngine::IsPipelineIdle() { return pipelineLoad->Pending() == 0 && SamplesTaken(); }

bool PassiveEngine::SamplesTaken() {
    EngineDB& database = Database();
    std::uint32_t kinds = 0;
    {
        // Safe: waits only while a listener change runs, and a change waits only for deliveries,
        // none of which waits for the caller.
        SharedGateHold hold(database.listenerGate);
        kinds = database.eventKinds;
    }
    const std::uint32_t notifications =
        Velorin::ON_USER_DATA_AVAILABLE_NOTIFICATION | Velorin::ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION;
    // Notified samples wait for the caller's GetNextDissectedSample.
    if ((kinds & notifications) != 0) return true;
    return database.SampleQueueSize() == 0;
}

void PassiveEngine::Terminate() {
    VT_LOG(Velorin::debug, "PassiveEngine::Terminate");
    terminated.store(true);
    stopping->store(true);
    // No lock is held here: the threads joined below run listener callbacks, and those may make any
    // call (a recording of their own, the sample queue, writer data) until they return. Calls
    // already in flight read the members, so nothing is freed here: the destructor does that, once
    // the facade has seen every call leave.
    StopThreads();
    // Last, so that no sample is routed or delivered against an emptied database.
    if (engineDB) PassiveDatabase().Terminate();
    if (endpointDiscoveryProcessor) endpointDiscoveryProcessor->Terminate();
    if (participantDiscoveryProcessor) participantDiscoveryProcessor->Terminate();
}

void PassiveEngine::StopThreads() {
    // First: the workers drop what is queued instead of delivering it, and end with the samples in hand.
    if (pipelineLoad) pipelineLoad->Stop();
    const auto captures = TakeCaptures();
    for (const auto& processor : captures) {
        VT_LOG(Velorin::trace, "PassiveEthernetPacketsProcessor::Stop");
        processor->Stop();
    }
    // Safe: the caller holds no lock. The routing threads first, so that the workers get nothing new;
    // stopping the workers also ends the releases of ended captures that they had begun.
    if (routingPool != workerPool) StopPool(routingPool);
    StopPool(workerPool);
    // Safe: each capture was told to stop and waits for nothing the workers held.
    for (const auto& processor : captures) processor->Terminate();
}

void PassiveEngine::AddWriterDiscoveryData(const std::string& writerGuid, const std::string& topicName,
                                           const std::string& typeName) {
    auto record = std::make_shared<PassiveEndPointDiscoveryRecord>();
    record->guid = writerGuid;
    record->topicName = topicName;
    record->typeName = typeName;
    const RTPSGuidKey key = ParseWriterGuidText(writerGuid);
    endpointDiscoveryProcessor->CreatePassiveUserDataProcessor(record, key);
}

std::vector<DiscoveredWriter> PassiveEngine::DiscoveredWriters() const {
    std::vector<DiscoveredWriter> writers;
    if (!engineDB) return writers;
    for (const auto& record : PassiveDatabase().Writers()) {
        writers.push_back({record->guid, record->entityName, record->topicName, record->typeName});
    }
    return writers;
}
