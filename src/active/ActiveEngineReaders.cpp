// ActiveEngine: readers of the participant definition, and readers added, re-filtered and removed at
// run time.

#include <mutex>
#include <stdexcept>

#include "active/ActiveEngine.h"
#include "active/ActiveEngineDB.h"
#include "active/ActiveTopicProcessor.h"
#include "active/EndpointQos.h"
#include "core/log/RemoteNames.h"
#include "config/EngineDDSConfig.h"
#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "middleware/transport/Entities.h"
#include "middleware/xml/TypeEquality.h"

namespace {

// Discovery adds readers for names remote peers chose: the log record gets them escaped.
[[noreturn]] void LogAndThrow(Velorin::LogSeverityLevel severity, const std::string& text) {
    // Only the log line is escaped; the exception carries the text unchanged to the caller.
    VT_LOG(severity, EscapedRemoteName(text));
    throw std::runtime_error(text);
}

}  // namespace

void ActiveEngine::AddReader(const std::string& topicName, const std::string& typeName,
                             const std::string& qosProfileName, const std::string& filter) {
    // After Terminate a request returns quietly without an exception, and this first check saves
    // waiting on the lock.
    if (terminated.load()) return;
    std::unique_lock lock(*engineLock);
    // Terminate may have run while this call waited for the lock (a discovery on its way in).
    if (terminated.load()) return;
    AddReaderLocked(topicName, typeName, qosProfileName, filter);
}

void ActiveEngine::AddReaderLocked(const std::string& topicName, const std::string& typeName,
                                   const std::string& qosProfileName, const std::string& filter) {
    // The work runs in two phases. A failure before the record is inserted throws without touching
    // the database. A failure after that takes the record back out and rethrows.
    ActiveEngineDB& database = ActiveDB();
    // A topic has at most one reader record, so a second AddReader throws rather than replacing
    // the first.
    if (database.GetReaderRecord(topicName)) {
        LogAndThrow(Velorin::error, "Reader for Topic = " + topicName + " already exists. Ignoring AddReader request");
    }
    // Whether a subscriber exists depends on the operation mode. This is checked before the type
    // is resolved.
    if (!subscriber || !participant) {
        throw std::runtime_error("AddReader needs a subscriber: operation mode " + configuration->operationModeName +
                                 " creates none");
    }
    const EngineDDSConfig& ddsConfig = *configuration->engineDDSConfig;
    mw::DynamicTypePtr type;
    try {
        type = ddsConfig.GetDynamicType(typeName);
    } catch (const std::exception& failure) {
        LogAndThrow(Velorin::warning, " Error dissecting dynamic type = " + typeName + ". Error = " + failure.what());
    }
    // The QoS is resolved and checked against the type before any entity is created, so a bad
    // profile refuses the reader with nothing to undo.
    const mw::XmlTree qos = EndpointQos(ddsConfig, mw::QosKind::DATAREADER, topicName, qosProfileName);
    CheckEndpointQos(ddsConfig, mw::QosKind::DATAREADER, qos, type, qosProfileName);
    // For topic "Square" the reader becomes "Square_DR" and its filtered topic "SquareFilter". An
    // empty filter becomes "1=1", which passes every sample. Each reader added here therefore sits
    // on a content-filtered topic, and its record is filter-enabled so that UpdateReaderFilter can
    // change it later.
    const std::string readerName = topicName + "_DR";
    const std::string expression = filter.empty() ? "1=1" : filter;
    std::shared_ptr<mw::Topic> topic;
    try {
        // A null result means the participant has no such topic yet. The type is then registered
        // and the topic created below.
        topic = participant->FindTopic(topicName);
    } catch (const std::exception& failure) {
        LogAndThrow(Velorin::error, std::string("Error in InsertNewReaderRecord. Error = ") + failure.what());
    }
    // A reader of another type than the topic's would read every sample through the wrong type.
    if (topic && !mw::SameType(topic->Type(), type)) {
        LogAndThrow(Velorin::error, "Type = " + typeName + " does not match the type = " + topic->Type()->Name() +
                                        " of Topic = " + topicName + ". Ignoring AddReader request");
    }
    try {
        if (!topic) {
            participant->RegisterType(typeName, type);
            topic = participant->CreateTopic(topicName, typeName);
        }
        auto filtered = participant->CreateContentFilteredTopic(topicName + "Filter", topic, expression);
        auto reader = subscriber->CreateDataReader(filtered, qos, readerName);
        // The record's names come from the created entities, and it is always marked
        // filter-enabled.
        database.InsertNewReaderRecord(topic->Name(), topic->TypeName(), reader->Name(), type, topic, reader, true);
    } catch (const std::exception& failure) {
        LogAndThrow(Velorin::error, std::string("Error in InsertNewReaderRecord. Error = ") + failure.what());
    }
    // From here on a failure takes the record and its entities away again, so a later AddReader of the
    // topic starts afresh.
    try {
        // The inner catch adds the topic name to a processor-creation failure; the outer catch
        // then rolls the record back.
        try {
            AddTopicDissector(topicName);
        } catch (const std::exception& failure) {
            LogAndThrow(Velorin::error, " AddTopicDissector to topic  = " + topicName + ". " + failure.what() +
                                            ". Ignoring this Topic");
        }
        const auto record = database.GetReaderRecord(topicName);
        // Handlers are initialized before Enable, so the reader delivers nothing before its
        // processor can dissect it.
        if (!record->processor->InitializeDissectorDataHandlers()) {
            LogAndThrow(Velorin::error, "Unable to Initialize Dissectors DataHandler for " + topicName + ". Ignoring Topic ");
        }
        record->reader->Enable();
        VT_LOG(Velorin::info, "Starting to monitor Topic " + EscapedRemoteName(record->topicName));
    } catch (const std::exception&) {
        // Released under the lock: its reader was never enabled, so no handler of it runs to be waited for.
        if (!database.TakeReaderRecord(topicName)) {
            VT_LOG(Velorin::error, EscapedRemoteName("ActiveEngine::AddReader rollback of topic " + topicName +
                                                     " failed: No reader found for topic " + topicName));
        }
        // The original exception is rethrown after the rollback, so the caller sees why the reader
        // failed.
        throw;
    }
}

void ActiveEngine::AddTopicDissector(const std::string& topicName) {
    // Throws when the topic has no record. The processor receives the record's reader, topic name
    // and type, together with the dissector wait set, sample sink, configuration and database.
    const auto record = ActiveDB().GetReaderRecord(topicName);
    if (!record) throw std::runtime_error("No record was found for " + topicName);
    record->processor = std::make_shared<ActiveTopicProcessor>(record->reader, record->topicName, record->dynamicType,
                                                               topicDissectorWorker, sampleSink, configuration, activeDB);
}

void ActiveEngine::UpdateReaderFilter(const std::string& topicName, const std::string& filter) {
    // Held exclusively, so the record and participant cannot change while the filter is being
    // replaced.
    std::unique_lock lock(*engineLock);
    const auto record = ActiveDB().GetReaderRecord(topicName);
    if (!record) throw std::runtime_error("No reader found for topic " + topicName);
    // Readers from AddReader are always filter-enabled. Readers from the definition are
    // filter-enabled only when their description is a content-filtered topic.
    if (!record->isFilterEnabled) {
        throw std::runtime_error(
            "Topic - " + topicName +
            " is not filter enabled. If topic is defined in XML, make sure it has a correct filter syntax (e.g. "
            "<filter name=\"SquareFilter\" kind=\"builtin.sql\"><expression>x>30</expression></filter>");
    }
    try {
        // The content-filtered topic is looked up by the reader's description name, for example
        // "SquareFilter". Every failure is rewrapped with the topic name.
        const std::string& name = record->reader->GetTopicDescription()->Name();
        if (!participant) throw std::runtime_error("already closed");
        const auto filtered = participant->FindContentFilteredTopic(name);
        if (!filtered) throw std::runtime_error("cannot access extensions(): null reference");
        filtered->SetExpression(filter);
    } catch (const std::exception& failure) {
        throw std::runtime_error("Error modifying filter expression to topic  = " + topicName + ". Error - " +
                                 failure.what());
    }
}

void ActiveEngine::RemoveReader(const std::string& topicName) {
    std::shared_ptr<ActiveInputRecord> record;
    {
        std::shared_lock lock(*engineLock);
        // Only a shared lock is needed to find the record. The shared_ptr keeps it alive once the
        // lock is released.
        record = ActiveDB().GetReaderRecord(topicName);
    }
    if (record) {
        // Waits for the reader's running handler with no lock held: its listener callback may inject,
        // which takes the engine lock.
        if (record->processor) record->processor->StopDispatching();
        std::unique_lock lock(*engineLock);
        // Only the record stopped above: one that another thread put in its place meanwhile is not stopped.
        const bool removed = ActiveDB().TakeReaderRecord(topicName, record.get()) != nullptr;
        // Released under the lock (it waits for nothing now), so that an AddReader of the topic after
        // this one finds the reader's DDS entities deleted.
        record.reset();
        // A record that another thread already removed or replaced falls through to the same "No
        // reader found" error as a missing one.
        if (removed) return;
    }
    throw std::runtime_error("Error RemoveReader to topic  = " + topicName + ". Error - No reader found for topic " +
                             topicName);
}

void ActiveEngine::ExtractDataReadersFromConfig() {
    const EngineDDSConfig& ddsConfig = *configuration->engineDDSConfig;
    const auto definitions = ddsConfig.domainInfo->readersInfo;
    for (const auto& [name, definition] : definitions) {
        // The type is resolved before the reader is looked up, and a failure there propagates out
        // of the whole extraction.
        mw::DynamicTypePtr type = ddsConfig.GetDynamicType(definition.typeName);
        auto reader = participant->LookupDataReader(definition.entityFullName);
        // A reader absent from the participant is only logged, and extraction goes on with the
        // next definition.
        if (!reader) {
            VT_LOG(Velorin::error, "No DataReader was found - Name = " + definition.entityFullName + "to Topic - " +
                                       definition.topicName);
            continue;
        }
        const std::string& description = reader->GetTopicDescription()->Name();
        std::shared_ptr<mw::Topic> topic;
        bool filterEnabled = false;
        try {
            topic = participant->FindTopic(description);
        } catch (const std::exception& failure) {
            VT_LOG(Velorin::debug, "Find DDS topic exception = " + description + ". " + failure.what());
            // If the description is not a plain topic, it is tried as a content-filtered topic and
            // its related topic is used. The record is then filter-enabled.
            filterEnabled = true;
            try {
                if (auto filtered = participant->FindContentFilteredTopic(description)) topic = filtered->RelatedTopic();
            } catch (const std::exception& cftFailure) {
                VT_LOG(Velorin::debug, "Find DDS CFT topic exception = " + description + ". " + cftFailure.what());
            }
        }
        // A description that resolves to neither kind of topic aborts the whole extraction, unlike
        // a missing reader.
        if (!topic) LogAndThrow(Velorin::debug, "Cannot find Topic object to topic name " + description);
        // Keyed by the definition's topic name, not by the reader's description name.
        ActiveDB().InsertNewReaderRecord(definition.topicName, definition.typeName, definition.entityFullName, type,
                                         topic, reader, filterEnabled);
    }
}

void ActiveEngine::CreateTopicsDissectorsByConfig() {
    VT_LOG(Velorin::debug, "ActiveEngine::CreateTopicsDissectorsByConfig");
    // Iterates a copy of the records. The first failure throws and leaves the remaining records
    // without a processor.
    for (const auto& [topicName, record] : ActiveDB().ReaderRecords()) {
        try {
            AddTopicDissector(topicName);
        } catch (const std::exception& failure) {
            throw std::runtime_error(std::string("ActiveEngine::CreateTopicsDissectorsByConfig") +
                                     " Error creating topic dissector to topic " + topicName +
                                     " error = " + failure.what());
        }
        VT_LOG(Velorin::debug, "Succesfully Added Topic Dissector to " + topicName);
    }
}

void ActiveEngine::InitializeTopicDissectorsHandlerByConfig() {
    for (const auto& [topicName, record] : ActiveDB().ReaderRecords()) {
        // Dereferences each processor, so CreateTopicsDissectorsByConfig must have run first.
        if (!record->processor->InitializeDissectorDataHandlers()) {
            throw std::runtime_error("Unable to InitializeTopicDissectorsHandlerByConfig for TopicName = " + topicName);
        }
    }
}
