#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Velorin/DissectedSampleInterface.h"
#include "Velorin/EndpointInfo.h"
#include "Velorin/EngineConfiguration.h"
#include "Velorin/EngineListener.h"
#include "Velorin/EngineOperationMode.h"
#include "Velorin/Export.h"
#include "Velorin/FactoryConfiguration.h"
#include "Velorin/TypeBasicInfo.h"
#include "Velorin/TypeInfo.h"

namespace Velorin {

// Drives one engine: construct, Init once, Run, use, Shutdown. The object is not reused after Shutdown;
// from then on every call but Shutdown raises. Its static members need no engine object.
class VELORIN_TESSALINK_API Tessalink {
public:
    Tessalink();
    // Shuts the engine down; a failure there is logged and not passed on.
    ~Tessalink();
    Tessalink(const Tessalink&) = delete;
    Tessalink& operator=(const Tessalink&) = delete;

    void Init(const EngineConfiguration& configuration);
    // Reads the engine section of the configuration file (or of the default file inside a folder).
    void Init(const std::string& configurationFilePath, const std::string& engineConfigurationName);
    void Run() const;
    // The listener is not owned; the caller keeps it alive while it is bound. Not to be called from a
    // listener callback.
    void BindListener(EngineListener* listener, std::uint32_t eventKinds);
    // Queues samples of the notification kinds without calling anybody.
    void SetQueuedMessageKind(std::uint32_t eventKinds);
    void UnbindListener();
    void Shutdown();
    EngineOperationMode OperationMode() const;

    // blocking has no effect: injection returns once the sample is written.
    void InjectMessage(const std::string& dataWriterName, const std::map<std::string, std::string>& sampleMap,
                       bool blocking, bool validateUnusedFields, bool validateOnly);
    void InjectMessage(const std::string& dataWriterName, const std::string& json, bool blocking,
                       bool validateUnusedFields, bool validateOnly);
    void DissectRecordingFile(const std::string& recordFilePath, bool blocking);
    void AddReader(const std::string& topicName, const std::string& typeName, const std::string& qosProfileName,
                   const std::string& filter);
    void UpdateReaderFilter(const std::string& topicName, const std::string& filter);
    void RemoveReader(const std::string& topicName);
    void AddWriter(const std::string& topicName, const std::string& typeName, const std::string& qosProfileName);
    void AddWriterDiscoveryData(const std::string& writerGuid, const std::string& topicName,
                                const std::string& typeName);
    std::vector<WriterInfo> GetDiscoveredWritersInfo() const;
    // The oldest queued sample; never waits: an empty queue gives a handle whose IsNull() is true.
    std::shared_ptr<DissectedSampleInterface> GetNextDissectedSample();
    std::vector<TypeBasicInfo> GetTypesBasicInfo();
    std::vector<WriterInfo> GetWritersInfo() const;
    std::vector<ReaderInfo> GetReadersInfo() const;
    TypeInfo IntrospectType(const std::string& typeName);

    // Topic name to type definition name of a DDS participant file; needs no engine.
    static std::map<std::string, std::string> GetTopicNameToTypeNameMap(const std::string& path);
    // Names of the local adapters live capture can open, ascending.
    static std::vector<std::string> GetAvailableNetworkAdaptersList();

    // Configures the engine factory (log set-up, banner) once per process.
    static void SetFactoryConfiguration(const FactoryConfiguration& factoryConfiguration);
    // The same from the factory section of the configuration file (or of the default file inside a folder).
    static void SetFactoryConfiguration(const std::string& path);
    // Marks the factory unconfigured and flushes the log; the log file stays open.
    static void FinalizeFactory();
    static std::string Version();

    // The engine object's state; opaque to callers.
    struct EngineImplementation;

private:
    Tessalink(Tessalink&& other) noexcept;

    // The record; raises once Shutdown has released it (or the object was moved from).
    EngineImplementation& Record() const;

    std::unique_ptr<EngineImplementation> implementation;
};

}  // namespace Velorin
