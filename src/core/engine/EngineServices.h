#pragma once

// What the facade drives on each kind of engine. ActiveEngine and PassiveEngine implement these; the
// facade reaches them only through this interface, so engine doubles can stand in for them.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/engine/DDSEngine.h"

// Runs on a DDS participant: modes ACTIVE_STATIC_MONITORING, ACTIVE_DYNAMIC_MONITORING, MESSAGE_INJECTION
// and FULL_ACTIVE_STATIC.
class ActiveEngineServices : public DDSEngine {
public:
    using DDSEngine::DDSEngine;

    // Called under the engine lock; InitBase comes first.
    virtual void Init() = 0;
    // Called under the engine lock.
    virtual void Run() = 0;
    // Takes the engine lock itself; must cope with an engine whose Init failed part way. Never raises.
    virtual void Terminate() = 0;
    virtual void InjectMessage(const std::string& dataWriterName, const nlohmann::json& document,
                               bool validateUnusedFields, bool validateOnly, bool fromMap) = 0;
    // Refuses a field map that the writer's type cannot take before the map becomes a document (which
    // allocates every element up to the highest index given); the default checks nothing.
    virtual void CheckInjectionMap(const std::string& /*dataWriterName*/,
                                   const std::map<std::string, std::string>& /*fields*/) {}
    virtual void AddReader(const std::string& topicName, const std::string& typeName, const std::string& qosProfileName,
                           const std::string& filter) = 0;
    virtual void UpdateReaderFilter(const std::string& topicName, const std::string& filter) = 0;
    virtual void RemoveReader(const std::string& topicName) = 0;
    virtual void AddWriter(const std::string& topicName, const std::string& typeName,
                           const std::string& qosProfileName) = 0;
};

// One writer the passive engine knows, as its database records it.
struct DiscoveredWriter {
    // Hexadecimal, without "0x".
    std::string guid;
    std::string entityName;
    std::string topicName;
    std::string typeName;
};

// Never joins the domain: modes PASSIVE_DYNAMIC_MONITORING, RECORD_DISSECTION and TYPE_INTROSPECTION.
class PassiveEngineServices : public DDSEngine {
public:
    using DDSEngine::DDSEngine;

    // Called under the engine lock; InitBase comes first.
    virtual void Init() = 0;
    // Starts live capture; called under the engine lock.
    virtual void RunNICMonitoring() = 0;
    virtual void DissectRecordingFile(const std::string& recordFilePath, bool blocking) = 0;
    // Called with no lock held, while calls may still be in flight; must cope with an engine whose
    // Init failed part way.
    virtual void Terminate() = 0;
    virtual void AddWriterDiscoveryData(const std::string& writerGuid, const std::string& topicName,
                                        const std::string& typeName) = 0;
    // Copies of the writer records in GUID order, taken while the database's lock is held shared.
    virtual std::vector<DiscoveredWriter> DiscoveredWriters() const = 0;
};
