// ActiveEngine: construction, Init, Run, Terminate and the DDS entities of each mode.

#include "active/ActiveEngine.h"

#include <functional>
#include <mutex>
#include <stdexcept>

#include "active/ActiveEngineDB.h"
#include "active/ActiveTopicProcessor.h"
#include "config/EngineDDSConfig.h"
#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "middleware/transport/builder/ParticipantBuilder.h"

namespace {

using Mode = Velorin::EngineOperationMode;

bool Monitors(Mode mode) {
    return mode == Mode::ACTIVE_STATIC_MONITORING || mode == Mode::ACTIVE_DYNAMIC_MONITORING ||
           mode == Mode::FULL_ACTIVE_STATIC;
}

bool MonitorsConfiguredReaders(Mode mode) {
    return mode == Mode::ACTIVE_STATIC_MONITORING || mode == Mode::FULL_ACTIVE_STATIC;
}

bool Injects(Mode mode) {
    return mode == Mode::MESSAGE_INJECTION || mode == Mode::FULL_ACTIVE_STATIC;
}

// One step of Terminate: a failure is logged and the next step still runs.
void TerminateStep(const char* what, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& failure) {
        VT_LOG(Velorin::error, std::string("Error ActiveEngine destruction") + failure.what() + " (while " + what + ")");
    }
}

}  // namespace

ActiveEngine::ActiveEngine(std::shared_ptr<InternalEngineConfiguration> engineConfiguration, std::shared_mutex* lock)
    : ActiveEngineServices(std::move(engineConfiguration), lock) {}

// Runs with no lock held (the facade frees the engine after every call has left), so the wait sets'
// joins below wait for handlers that can finish.
ActiveEngine::~ActiveEngine() {
    addReaderCallback = nullptr;
    publisher.reset();
    publicationProcessor.reset();
    builtinTopicsWorker.reset();
    topicDissectorWorker.reset();
    subscriber.reset();
    // Only an engine whose Terminate never ran still has its participant.
    if (participant) {
        TerminateStep("closing the participant", [&] { participant->Close(); });
    }
    participant.reset();
    activeDB.reset();
}

ActiveEngineDB& ActiveEngine::ActiveDB() const {
    if (!activeDB) throw std::runtime_error("ActiveEngine has no engine database: its Init did not create one");
    return *activeDB;
}

const std::string& ActiveEngine::ParticipantFilePath() const {
    static const std::string none;
    const auto& ddsConfig = configuration->engineDDSConfig;
    return ddsConfig && ddsConfig->domainInfo ? ddsConfig->domainInfo->configFilePath : none;
}

void ActiveEngine::Init() {
    VT_LOG(Velorin::debug, "ActiveEngine::Init");
    InitBase();
    // Nothing the participant creates communicates before Run.
    mw::Participant::SetFactoryAutoenable(false);
    CreateDDSEntities();
    sampleSink = MakeSampleSink();
    addReaderCallback = [this](const std::string& topic, const std::string& type, const std::string& profile,
                               const std::string& filter) { AddReader(topic, type, profile, filter); };
    const Mode mode = configuration->engineOperationMode;
    activeDB = std::make_shared<ActiveEngineDB>(configuration, Monitors(mode) ? topicDissectorWorker : nullptr,
                                                sampleSink);
    engineDB = activeDB;
    if (mode == Mode::ACTIVE_DYNAMIC_MONITORING) {
        VT_LOG(Velorin::debug, "Initializing Engine according to ACTIVE_DYNAMIC_MONITORING Operation Mode");
        InitializeBuiltinTopicsMonitoring();
    }
    if (MonitorsConfiguredReaders(mode)) {
        VT_LOG(Velorin::debug, "Initializing Engine according to ACTIVE_STATIC_MONITORING Operation Mode");
        ExtractDataReadersFromConfig();
        CreateTopicsDissectorsByConfig();
        InitializeTopicDissectorsHandlerByConfig();
    }
    if (Injects(mode)) {
        VT_LOG(Velorin::debug, "Initializing Engine according to MESSAGE_INJECTION Operation Mode");
        ExtractDataWritersFromConfig();
        InitializeTypeDissectorsByConfig();
    }
}

void ActiveEngine::CreateDDSEntities() {
    const auto& ddsConfig = configuration->engineDDSConfig;
    if (!ddsConfig || !ddsConfig->participantFileLoaded || !ddsConfig->domainInfo) {
        throw std::runtime_error("no DDS participant compliant file was loaded by the engine. Cannot create participant");
    }
    const DomainInfo& domain = *ddsConfig->domainInfo;
    try {
        if (!ddsConfig->mainQosProvider) throw std::runtime_error("cannot access extensions(): null reference");
        std::optional<std::int32_t> domainId;
        if (configuration->domainId >= 0) domainId = configuration->domainId;
        participant = mw::CreateParticipantFromConfig(
            *ddsConfig->mainQosProvider, domain.participantLibraryName + "::" + domain.participantName, domainId);
    } catch (const std::exception& failure) {
        throw std::runtime_error(std::string("Exception in Participant Creation: ") + failure.what());
    }
    const Mode mode = configuration->engineOperationMode;
    if (Monitors(mode)) {
        if (!domain.subscriberName.empty()) {
            subscriber = participant->LookupSubscriber(domain.subscriberName);
            if (!subscriber) {
                throw std::runtime_error("Cannot find Subscriber named '" + domain.subscriberName +
                                         "' under loaded DDS participant configuration file");
            }
        } else {
            subscriber = participant->CreateSubscriber();
        }
        // Readers stay disabled until the engine has armed their processors.
        subscriber->SetAutoenableCreatedEntities(false);
        topicDissectorWorker = std::make_shared<mw::AsyncWaitSet>("TopicDissectorWorker", configuration->threadPoolSize);
    }
    if (Injects(mode)) {
        if (!domain.publisherName.empty()) {
            publisher = participant->LookupPublisher(domain.publisherName);
            if (!publisher) {
                throw std::runtime_error("Cannot find Publisher named '" + domain.publisherName +
                                         "' under loaded DDS participant configuration file");
            }
        } else {
            publisher = participant->CreatePublisher();
        }
    }
}

void ActiveEngine::InitializeBuiltinTopicsMonitoring() {
    builtinTopicsWorker = std::make_shared<mw::AsyncWaitSet>("BuiltinTopicsWorker", 1);
    const std::shared_ptr<mw::PublicationReader>& publications = participant->Publications();
    if (!publications) throw std::runtime_error("The DDS participant has no reader of discovered publications");
    publicationProcessor = std::make_shared<ActivePublicationProcessor>(publications, participant, sampleSink,
                                                                        configuration, activeDB, addReaderCallback);
    // The handler holds the processor; Terminate detaches and clears it, which ends that ownership.
    publications->DataAvailableCondition()->SetHandler(
        [processor = publicationProcessor] { processor->Operation(); });
    builtinTopicsWorker->Attach(publications->DataAvailableCondition());
}

void ActiveEngine::Run() {
    VT_LOG(Velorin::debug, "ActiveEngine::Run");
    if (!participant) throw std::runtime_error("DDSParticipant is nil");
    try {
        participant->Enable();
    } catch (const std::exception& failure) {
        throw std::runtime_error(std::string("Exception in DDSParticipant->enable: ") + failure.what());
    }
    const Mode mode = configuration->engineOperationMode;
    if (mode == Mode::MESSAGE_INJECTION) return;
    if (topicDissectorWorker) topicDissectorWorker->Start();
    if (mode == Mode::ACTIVE_DYNAMIC_MONITORING && builtinTopicsWorker) builtinTopicsWorker->Start();
    if (MonitorsConfiguredReaders(mode)) {
        for (const auto& [topicName, record] : ActiveDB().ReaderRecords()) {
            record->reader->Enable();
            VT_LOG(Velorin::info, "Starting to monitor Topic " + record->topicName);
        }
    }
}

void ActiveEngine::Terminate() {
    VT_LOG(Velorin::debug, "ActiveEngine::Terminate");
    terminated.store(true);
    if (activeDB) activeDB->StopDelivering();
    // An injection waiting for room in a full writer history holds the engine lock shared: it gives up.
    if (participant) participant->BeginClose();
    // The wait sets stop before the engine lock is taken: a discovery waiting for the lock inside
    // AddReader would otherwise wait for this call while this call waits for it.
    if (topicDissectorWorker) TerminateStep("stopping the TopicDissectorWorker", [&] { topicDissectorWorker->Stop(); });
    if (builtinTopicsWorker) TerminateStep("stopping the BuiltinTopicsWorker", [&] { builtinTopicsWorker->Stop(); });

    // Safe to hold exclusively from here: both wait sets are stopped, so the detaches below (the
    // database's readers included) find no handler running, and no callback is left to need the lock.
    std::unique_lock lock(*engineLock);
    // The wait sets are stopped: the processors released here have no running handler to wait for.
    if (activeDB) TerminateStep("emptying the engine database", [&] { activeDB->Terminate(); });
    topicDissectorWorker.reset();
    if (builtinTopicsWorker) {
        TerminateStep("detaching the discovery handler", [&] {
            const auto& condition = participant->Publications()->DataAvailableCondition();
            // The wait set is stopped: the detach has no running handler to wait for.
            builtinTopicsWorker->Detach(*condition);
            condition->SetHandler(nullptr);
        });
    }
    builtinTopicsWorker.reset();
    publicationProcessor.reset();
    subscriber.reset();
    // Close waits for the middleware's listener callbacks, which only queue samples and trigger conditions:
    // none takes the engine lock.
    if (participant) TerminateStep("closing the participant", [&] { participant->Close(); });
    participant.reset();
}
