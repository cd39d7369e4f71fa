#pragma once

// The engine of the active modes: a DDS participant built from the participant definition, readers of
// the configured or discovered topics whose samples are dissected on the "TopicDissectorWorker" wait
// set, writers for injection, and reader and writer changes at run time.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "active/ActivePublicationProcessor.h"
#include "core/engine/EngineServices.h"
#include "middleware/transport/Participant.h"

class ActiveEngineDB;
class TypeProcessor;

class ActiveEngine : public ActiveEngineServices {
public:
    ActiveEngine(std::shared_ptr<InternalEngineConfiguration> configuration, std::shared_mutex* engineLock);
    ~ActiveEngine() override;

    void Init() override;
    void Run() override;
    void Terminate() override;
    void InjectMessage(const std::string& dataWriterName, const nlohmann::json& document, bool validateUnusedFields,
                       bool validateOnly, bool fromMap) override;
    void CheckInjectionMap(const std::string& dataWriterName, const std::map<std::string, std::string>& fields) override;
    void AddReader(const std::string& topicName, const std::string& typeName, const std::string& qosProfileName,
                   const std::string& filter) override;
    void UpdateReaderFilter(const std::string& topicName, const std::string& filter) override;
    void RemoveReader(const std::string& topicName) override;
    void AddWriter(const std::string& topicName, const std::string& typeName,
                   const std::string& qosProfileName) override;

    // The participant while the engine runs (tests and diagnostics); null before Init and after Terminate.
    std::shared_ptr<mw::Participant> Participant() const { return participant; }

private:
    void CreateDDSEntities();
    void InitializeBuiltinTopicsMonitoring();
    void ExtractDataReadersFromConfig();
    void CreateTopicsDissectorsByConfig();
    void InitializeTopicDissectorsHandlerByConfig();
    void ExtractDataWritersFromConfig();
    void InitializeTypeDissectorsByConfig();
    // Creates the topic's processor and stores it in its record.
    void AddTopicDissector(const std::string& topicName);
    // The steps of AddReader under the engine lock.
    void AddReaderLocked(const std::string& topicName, const std::string& typeName, const std::string& qosProfileName,
                         const std::string& filter);
    // The writer of that name and the type processor of its type; raises what InjectMessage reports.
    std::pair<std::shared_ptr<mw::DataWriter>, std::shared_ptr<TypeProcessor>> Injectable(
        const std::string& dataWriterName) const;
    ActiveEngineDB& ActiveDB() const;
    const std::string& ParticipantFilePath() const;

    std::shared_ptr<mw::Participant> participant;
    std::shared_ptr<mw::Subscriber> subscriber;
    std::shared_ptr<mw::Publisher> publisher;
    std::shared_ptr<mw::AsyncWaitSet> topicDissectorWorker;
    std::shared_ptr<mw::AsyncWaitSet> builtinTopicsWorker;
    std::shared_ptr<ActivePublicationProcessor> publicationProcessor;
    AddReaderCallback addReaderCallback;
    std::shared_ptr<ActiveEngineDB> activeDB;
};

// Makes the facade create this engine for the active modes. Linking the active engine into the shared
// library does this at load time; statically linked programs (tests) call it.
void InstallActiveEngine();
