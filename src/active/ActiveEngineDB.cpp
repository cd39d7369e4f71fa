/*
 * Keeps the active engine's registry: reader records by topic name, writers by writer name and by
 * topic name, and type processors by type name. Every access to the reader-record map goes through
 * dbLock, so records can be inserted, looked up, copied and taken out from several threads. The
 * writer and type-processor maps take no lock here and rely on callers holding the engine lock.
 * Terminate raises the stopping flag, drops the wait set, swaps the records out under dbLock and
 * destroys them outside it, then empties the other maps. Each record releases its processor,
 * reader, topic and type in that order.
 */
#include "active/ActiveEngineDB.h"

#include <mutex>
#include <stdexcept>

#include "active/ActiveTopicProcessor.h"
#include "core/log/RemoteNames.h"
#include "config/EngineDDSConfig.h"
#include "config/InternalEngineConfiguration.h"
#include "core/log/EngineLog.h"
#include "dissection/TypeProcessor.h"

ActiveInputRecord::ActiveInputRecord(std::string topicNameOfRecord, std::string typeNameOfRecord,
                                     std::string readerEntityName, std::shared_ptr<mw::DataReader> dataReader,
                                     std::shared_ptr<mw::Topic> ddsTopic, mw::DynamicTypePtr type, bool filterEnabled)
    : topicName(std::move(topicNameOfRecord)),
      typeName(std::move(typeNameOfRecord)),
      readerName(std::move(readerEntityName)),
      reader(std::move(dataReader)),
      topic(std::move(ddsTopic)),
      dynamicType(std::move(type)),
      isFilterEnabled(filterEnabled) {}

ActiveInputRecord::~ActiveInputRecord() {
    // The processor holds the reader too; releasing it first detaches the handler before the reader goes.
    processor.reset();
    // The reader goes before its topic and type, the reverse of the order AddReaderLocked obtains
    // them in.
    reader.reset();
    topic.reset();
    dynamicType.reset();
}

ActiveEngineDB::ActiveEngineDB(std::shared_ptr<InternalEngineConfiguration> engineConfiguration,
                               std::shared_ptr<mw::AsyncWaitSet> waitSet, SampleSink sink)
    : EngineDB(std::move(engineConfiguration), std::move(sink)), topicDissectorWorker(std::move(waitSet)) {}

// Clears without dbLock, so no other thread may still use the database once it is being destroyed.
ActiveEngineDB::~ActiveEngineDB() {
    topicDissectorWorker.reset();
    typeProcessors.clear();
    writersByTopic.clear();
    writersByName.clear();
    readerRecords.clear();
}

void ActiveEngineDB::InsertNewReaderRecord(std::string topicName, std::string typeName, std::string readerName,
                                           mw::DynamicTypePtr dynamicType, std::shared_ptr<mw::Topic> topic,
                                           std::shared_ptr<mw::DataReader> reader, bool isFilterEnabled) {
    // The record is built before the lock is taken. topicName is copied, not moved, because it is
    // still needed as the map key and in the log lines below.
    auto record = std::make_shared<ActiveInputRecord>(topicName, std::move(typeName), std::move(readerName),
                                                      std::move(reader), std::move(topic), std::move(dynamicType),
                                                      isFilterEnabled);
    bool inserted = false;
    {
        std::unique_lock lock(dbLock);
        // On a duplicate, emplace keeps the existing record. The new one, whose processor is still
        // null, is dropped on return together with its references to the reader and topic.
        inserted = readerRecords.emplace(topicName, record).second;
    }
    if (inserted) {
        VT_LOG(Velorin::debug, "Successfully inserted record of Topic " + EscapedRemoteName(topicName) + " to DB");
    } else {
        VT_LOG(Velorin::info, "Topic " + EscapedRemoteName(topicName) + " already exists in DB. Ignoring record");
    }
}

// Hands out a shared_ptr, so the caller's record stays alive even if TakeReaderRecord removes it
// from the map meanwhile.
std::shared_ptr<ActiveInputRecord> ActiveEngineDB::GetReaderRecord(const std::string& topicName) const {
    std::shared_lock lock(dbLock);
    const auto found = readerRecords.find(topicName);
    return found == readerRecords.end() ? nullptr : found->second;
}

std::shared_ptr<ActiveInputRecord> ActiveEngineDB::TakeReaderRecord(const std::string& topicName,
                                                                    const ActiveInputRecord* expected) {
    std::shared_ptr<ActiveInputRecord> record;
    {
        std::unique_lock lock(dbLock);
        const auto found = readerRecords.find(topicName);
        // With expected set, only that exact object is taken. If RemoveReader stopped record A but
        // another thread has since put B under the same topic, B stays and null is returned.
        if (found != readerRecords.end() && (expected == nullptr || found->second.get() == expected)) {
            record = std::move(found->second);
            readerRecords.erase(found);
        }
    }
    return record;
}

// A copy lets callers iterate without holding dbLock, for example while AddTopicDissector calls
// GetReaderRecord for each entry.
std::map<std::string, std::shared_ptr<ActiveInputRecord>> ActiveEngineDB::ReaderRecords() const {
    std::shared_lock lock(dbLock);
    return readerRecords;
}

void ActiveEngineDB::InsertNewWriterRecord(const std::string& topicName, const std::string& writerName,
                                           std::shared_ptr<mw::DataWriter> writer) {
    // The name is checked first, and a duplicate name changes neither map. A new name whose topic
    // already has a writer is added to writersByName, while writersByTopic keeps the earlier
    // writer.
    if (!writersByName.emplace(writerName, writer).second) {
        VT_LOG(Velorin::warning, "Writer " + writerName + " already exists in DB. Ignoring record");
        return;
    }
    if (writersByTopic.emplace(topicName, std::move(writer)).second) {
        VT_LOG(Velorin::debug, "Successfully inserted record of dataWriter " + writerName + " to DB");
    } else {
        VT_LOG(Velorin::warning, "Writer for Topic " + topicName + " already exists in DB. Ignoring record");
    }
}

void ActiveEngineDB::InsertTypeProcessor(std::shared_ptr<TypeProcessor> processor) {
    // Copied before processor is moved into the map. A second processor for the same type name is
    // discarded and the first is kept.
    const std::string typeName = processor->typeName;
    VT_LOG(Velorin::debug, std::string("ActiveEngineDB::InsertTypeProcessor") + " for TypeName = " + typeName);
    if (!typeProcessors.emplace(typeName, std::move(processor)).second) {
        VT_LOG(Velorin::debug, "Type Processor to TypeName  = " + typeName + " already exists in DB. Ignoring record");
    }
}

std::shared_ptr<TypeProcessor> ActiveEngineDB::GetTypeProcessor(const std::string& typeName) const {
    std::string name = typeName;
    // A null configuration or missing domain info skips the mapping. If typeNameToTypeDef maps
    // "Alias" to "Def", a lookup of "Alias" searches for "Def"; unmapped names are searched as
    // given.
    const auto& ddsConfig = configuration ? configuration->engineDDSConfig : nullptr;
    if (ddsConfig && ddsConfig->domainInfo) {
        const auto& registered = ddsConfig->domainInfo->typeNameToTypeDef;
        if (const auto mapped = registered.find(name); mapped != registered.end()) name = mapped->second;
    }
    const auto found = typeProcessors.find(name);
    return found == typeProcessors.end() ? nullptr : found->second;
}

void ActiveEngineDB::Terminate() {
    VT_LOG(Velorin::trace, "ActiveEngineDB::Terminate");
    // Set before anything is released, so processors that check Stopping() on an in-flight sample
    // stop delivering.
    stopping.store(true);
    topicDissectorWorker.reset();
    std::map<std::string, std::shared_ptr<ActiveInputRecord>> released;
    {
        std::unique_lock lock(dbLock);
        // Swapping under dbLock empties the map at once; the records themselves die outside the
        // lock.
        released.swap(readerRecords);
    }
    // Records are destroyed outside the lock: each processor detaches from the (stopped) wait set.
    released.clear();
    // These maps are cleared without dbLock; the header requires them to be changed only under the
    // engine lock held exclusively.
    writersByName.clear();
    writersByTopic.clear();
    typeProcessors.clear();
}
