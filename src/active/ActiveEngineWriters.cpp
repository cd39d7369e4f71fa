// ActiveEngine: writers of the participant definition and writers added at run time.

#include <mutex>
#include <stdexcept>

#include "active/ActiveEngine.h"
#include "active/ActiveEngineDB.h"
#include "active/EndpointQos.h"
#include "config/EngineDDSConfig.h"
#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/TypeProcessor.h"
#include "middleware/transport/Entities.h"
#include "middleware/xml/TypeEquality.h"

namespace {

void InsertTypeProcessor(ActiveEngineDB& database, const std::string& typeName, const mw::DynamicTypePtr& type,
                         const std::shared_ptr<InternalEngineConfiguration>& configuration) {
    try {
        // A constructor failure is rewrapped with the type name. If the type name is already
        // present, the database keeps the existing processor.
        database.InsertTypeProcessor(std::make_shared<TypeProcessor>(typeName, type, configuration));
    } catch (const std::exception& failure) {
        throw std::runtime_error("Error creating  typeProcessor to type - " + typeName + ". Error = " + failure.what());
    }
}

[[noreturn]] void LogAndThrow(Velorin::LogSeverityLevel severity, const std::string& text) {
    VT_LOG(severity, text);
    throw std::runtime_error(text);
}

std::string TypeFailure(const std::string& typeName, const std::exception& failure) {
    return " Error dissecting dynamic type = " + typeName + ". Error = " + failure.what();
}

}  // namespace

void ActiveEngine::AddWriter(const std::string& topicName, const std::string& typeName,
                             const std::string& qosProfileName) {
    // Same double terminated check as AddReader: a late call returns quietly, before or after
    // waiting for the lock.
    if (terminated.load()) return;
    std::unique_lock lock(*engineLock);
    if (terminated.load()) return;
    ActiveEngineDB& database = ActiveDB();
    if (!publisher) {
        throw std::runtime_error("AddWriter needs a publisher, which operation mode " +
                                 configuration->operationModeName +
                                 " does not create. Use MESSAGE_INJECTION or FULL_ACTIVE_STATIC to add writers");
    }
    // One writer per topic, checked through writersByTopic before any type or QoS work.
    if (database.writersByTopic.count(topicName) != 0) {
        throw std::runtime_error("DataWriter for topic = " + topicName + " already exists");
    }
    const EngineDDSConfig& ddsConfig = *configuration->engineDDSConfig;
    mw::DynamicTypePtr type;
    try {
        type = ddsConfig.GetDynamicType(typeName);
    } catch (const std::exception& failure) {
        LogAndThrow(Velorin::warning, TypeFailure(typeName, failure));
    }
    // Everything that may refuse the writer is checked before anything changes.
    const mw::XmlTree qos = EndpointQos(ddsConfig, mw::QosKind::DATAWRITER, topicName, qosProfileName);
    // The QoS and the type check below run before the type processor or any DDS entity is added.
    CheckEndpointQos(ddsConfig, mw::QosKind::DATAWRITER, qos, type, qosProfileName);
    std::shared_ptr<mw::Topic> topic;
    try {
        topic = participant->FindTopic(topicName);
    } catch (const std::exception& failure) {
        LogAndThrow(Velorin::error, std::string("Error in InsertNewWriterRecord. Error = ") + failure.what());
    }
    // A writer of another type than the topic's would write samples its readers read wrongly.
    if (topic && !mw::SameType(topic->Type(), type)) {
        LogAndThrow(Velorin::error, "Type = " + typeName + " does not match the type = " + topic->Type()->Name() +
                                        " of Topic = " + topicName + ". Ignoring AddWriter request");
    }
    try {
        // Inserted before the writer is recorded, so InjectMessage finds a processor as soon as
        // the writer appears in writersByName.
        InsertTypeProcessor(database, typeName, type, configuration);
    } catch (const std::exception& failure) {
        LogAndThrow(Velorin::warning, TypeFailure(typeName, failure));
    }
    try {
        if (!topic) {
            participant->RegisterType(typeName, type);
            topic = participant->CreateTopic(topicName, typeName);
        }
        // For topic "Square" the writer is "Square_DW". It is enabled, then recorded under
        // writer->Name(), the name InjectMessage takes.
        auto writer = publisher->CreateDataWriter(topic, qos, topicName + "_DW");
        writer->Enable();
        database.InsertNewWriterRecord(topic->Name(), writer->Name(), writer);
        VT_LOG(Velorin::info, "Successfully created DW for topic " + topic->Name());
    } catch (const std::exception& failure) {
        LogAndThrow(Velorin::error, std::string("Error in InsertNewWriterRecord. Error = ") + failure.what());
    }
}

// Unlike a missing reader, a missing writer or an unresolvable type aborts the extraction, with
// the inner message wrapped into the outer one.
void ActiveEngine::ExtractDataWritersFromConfig() {
    VT_LOG(Velorin::debug, "ActiveEngine::ExtractDataWritersFromConfig");
    const EngineDDSConfig& ddsConfig = *configuration->engineDDSConfig;
    const std::string& file = ParticipantFilePath();
    const auto definitions = ddsConfig.domainInfo->writersInfo;
    for (const auto& [name, definition] : definitions) {
        const std::string& fullName = definition.entityFullName;
        try {
            auto writer = participant->LookupDataWriter(fullName);
            if (!writer) {
                throw std::runtime_error("No DataWriter with Name = " + fullName +
                                         " was not found. Make sure that the XML participant definition file " + file +
                                         " is properly defined");
            }
            // The result is unused; the call only makes a writer with an unresolvable type fail
            // here.
            ddsConfig.GetDynamicType(definition.typeName);
            ActiveDB().InsertNewWriterRecord(definition.topicName, fullName, writer);
        } catch (const std::exception& failure) {
            throw std::runtime_error("No DataWriter with name = " + fullName +
                                     " was not found. Make sure that the XML participant definition file " + file +
                                     " is properly defined. Error = " + failure.what());
        }
    }
}

void ActiveEngine::InitializeTypeDissectorsByConfig() {
    VT_LOG(Velorin::debug, "ActiveEngine::InitializeTypeDissectorsByConfig");
    const EngineDDSConfig& ddsConfig = *configuration->engineDDSConfig;
    // One processor per writer definition's type. Writers that share a type leave one processor,
    // because the database ignores duplicates.
    const auto definitions = ddsConfig.domainInfo->writersInfo;
    for (const auto& [name, definition] : definitions) {
        const mw::DynamicTypePtr type = ddsConfig.GetDynamicType(definition.typeName);
        // Runs on its own, so a failure while creating a processor propagates with
        // InsertTypeProcessor's message.
        InsertTypeProcessor(ActiveDB(), definition.typeName, type, configuration);
    }
}
