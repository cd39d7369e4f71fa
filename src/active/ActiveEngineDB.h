#pragma once

// The active engine's database: one record per monitored topic, the data writers by writer name and
// by topic name, and the type processors of the types that can be injected.

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "core/engine/EngineDB.h"
#include "middleware/transport/Entities.h"
#include "middleware/types/DynamicType.h"

class ActiveTopicProcessor;
class TypeProcessor;

// One monitored topic. The processor goes first on destruction: it detaches its handler from the
// wait set, so no dispatch reaches a reader that is going away. That detach waits for a running
// handler, whose listener callback may inject (engine lock shared): a record is released under the
// engine lock only once its processor is stopped or its reader never ran.
class ActiveInputRecord {
public:
    ActiveInputRecord(std::string topicName, std::string typeName, std::string readerName,
                      std::shared_ptr<mw::DataReader> reader, std::shared_ptr<mw::Topic> topic,
                      mw::DynamicTypePtr dynamicType, bool isFilterEnabled);
    ~ActiveInputRecord();
    ActiveInputRecord(const ActiveInputRecord&) = delete;
    ActiveInputRecord& operator=(const ActiveInputRecord&) = delete;

    const std::string topicName;
    const std::string typeName;
    const std::string readerName;
    std::shared_ptr<mw::DataReader> reader;
    std::shared_ptr<mw::Topic> topic;
    mw::DynamicTypePtr dynamicType;
    std::shared_ptr<ActiveTopicProcessor> processor;
    const bool isFilterEnabled;
};

class ActiveEngineDB : public EngineDB {
public:
    ActiveEngineDB(std::shared_ptr<InternalEngineConfiguration> configuration,
                   std::shared_ptr<mw::AsyncWaitSet> topicDissectorWorker, SampleSink sampleSink);
    ~ActiveEngineDB() override;

    // Keeps the first record of a topic; a duplicate is only logged.
    void InsertNewReaderRecord(std::string topicName, std::string typeName, std::string readerName,
                               mw::DynamicTypePtr dynamicType, std::shared_ptr<mw::Topic> topic,
                               std::shared_ptr<mw::DataReader> reader, bool isFilterEnabled);
    std::shared_ptr<ActiveInputRecord> GetReaderRecord(const std::string& topicName) const;
    // Takes the topic's record out of the database; with `expected`, only that record. Null when there is
    // no such record. Whoever releases a record under the engine lock stops its processor first (see
    // ActiveInputRecord).
    std::shared_ptr<ActiveInputRecord> TakeReaderRecord(const std::string& topicName,
                                                        const ActiveInputRecord* expected = nullptr);
    // The records in topic-name order, copied under the lock.
    std::map<std::string, std::shared_ptr<ActiveInputRecord>> ReaderRecords() const;

    // Changed under the engine lock held exclusively; read under it held at least shared.
    void InsertNewWriterRecord(const std::string& topicName, const std::string& writerName,
                               std::shared_ptr<mw::DataWriter> writer);
    void InsertTypeProcessor(std::shared_ptr<TypeProcessor> processor);
    // By type name, after mapping a registered type name to its type definition name; null when none.
    std::shared_ptr<TypeProcessor> GetTypeProcessor(const std::string& typeName) const;

    // Releases the wait set and empties every map; samples in flight see Stopping() from here on.
    void Terminate();
    bool Stopping() const { return stopping.load(); }
    // Processors stop delivering at their next sample; called first when the engine terminates.
    void StopDelivering() { stopping.store(true); }

    std::map<std::string, std::shared_ptr<mw::DataWriter>> writersByName;
    std::map<std::string, std::shared_ptr<mw::DataWriter>> writersByTopic;
    std::map<std::string, std::shared_ptr<TypeProcessor>> typeProcessors;
    std::shared_ptr<mw::AsyncWaitSet> topicDissectorWorker;

private:
    std::map<std::string, std::shared_ptr<ActiveInputRecord>> readerRecords;
    mutable std::shared_mutex dbLock;
    std::atomic<bool> stopping{false};
};
