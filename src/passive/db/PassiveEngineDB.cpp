#include "passive/db/PassiveEngineDB.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/log/EngineLog.h"
#include "core/log/RemoteNames.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"
#include "passive/userdata/PassiveUserDataProcessor.h"

PassiveEngineDB::PassiveEngineDB(std::shared_ptr<InternalEngineConfiguration> engineConfiguration, SampleSink sink)
    : EngineDB(std::move(engineConfiguration), std::move(sink)) {
    VT_LOG(Velorin::debug, "PassiveEngineDB::PassiveEngineDB");
}

PassiveEngineDB::~PassiveEngineDB() = default;

void PassiveEngineDB::InsertEndpointDiscoveryRecord(std::shared_ptr<PassiveEndPointDiscoveryRecord> record,
                                                    const RTPSGuidKey& key) {
    VT_LOG(Velorin::debug, "PassiveEngineDB::InsertEndpointDiscoveryRecord For GUID 0x" + record->guid);
    std::unique_lock lock(dbLock);
    writers.insert_or_assign(key, std::move(record));
    version.fetch_add(1, std::memory_order_acq_rel);
}

void PassiveEngineDB::InsertParticipantDiscoveryRecord(std::shared_ptr<PassiveParticipantDiscoveryRecord> record,
                                                       const RTPSGuidKey& key) {
    VT_LOG(Velorin::debug, "PassiveEngineDB::InsertParticipantDiscoveryRecord For GUID 0x" + record->guid);
    std::unique_lock lock(dbLock);
    const std::string guid = record->guid;
    if (participants.emplace(key, std::move(record)).second) {
        version.fetch_add(1, std::memory_order_acq_rel);
        VT_LOG(Velorin::info, "Inserted a new Data(p) 0x" + guid + " to DB");
    } else {
        VT_LOG(Velorin::debug, "Data(p) 0x" + guid + " already in DB");
    }
}

void PassiveEngineDB::ForgetParticipant(const RTPSGuidKey& participant, const std::string& guid) {
    VT_LOG(Velorin::debug, "PassiveEngineDB::ForgetParticipant For GUID 0x" + guid);
    // Released after the lock, so that no destructor runs while it is held.
    std::shared_ptr<PassiveParticipantDiscoveryRecord> participantRecord;
    std::vector<std::shared_ptr<PassiveEndPointDiscoveryRecord>> writerRecords;
    {
        std::unique_lock lock(dbLock);
        if (const auto found = participants.find(participant); found != participants.end()) {
            participantRecord = std::move(found->second);
            participants.erase(found);
        }
        // A prefix's writers are next to each other: the entity id orders last.
        RTPSGuidKey first = participant;
        first.entityId = 0;
        RTPSGuidKey last = participant;
        last.entityId = UINT32_MAX;
        const auto begin = writers.lower_bound(first);
        const auto end = writers.upper_bound(last);
        for (auto writer = begin; writer != end; ++writer) writerRecords.push_back(std::move(writer->second));
        writers.erase(begin, end);
        if (participantRecord || !writerRecords.empty()) version.fetch_add(1, std::memory_order_acq_rel);
    }
    if (participantRecord || !writerRecords.empty()) {
        VT_LOG(Velorin::info, "Removed Data(p) 0x" + guid + " and its " + std::to_string(writerRecords.size()) +
                                  " DW entries from DB");
    } else {
        VT_LOG(Velorin::debug, "Data(p) 0x" + guid + " not in DB");
    }
}

void PassiveEngineDB::ForgetWriter(const RTPSGuidKey& writer, const std::string& guid) {
    VT_LOG(Velorin::debug, "PassiveEngineDB::ForgetWriter For GUID 0x" + guid);
    std::shared_ptr<PassiveEndPointDiscoveryRecord> record;
    {
        std::unique_lock lock(dbLock);
        if (const auto found = writers.find(writer); found != writers.end()) {
            record = std::move(found->second);
            writers.erase(found);
            version.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    if (record) {
        VT_LOG(Velorin::info, "Removed a DW entry from Writer GUID 0x" + guid + " from DB");
    } else {
        VT_LOG(Velorin::debug, "DW 0x" + guid + " not in DB");
    }
}

void PassiveEngineDB::InsertPassiveUserDataProcessor(std::shared_ptr<PassiveUserDataProcessor> processor) {
    const std::string typeName = processor->typeName;
    VT_LOG(Velorin::debug,
           "PassiveEngineDB::InsertPassiveUserDataProcessor for TypeName = " + EscapedRemoteName(typeName));
    std::unique_lock lock(typeMapLock);
    if (terminated) {
        // Endpoint discovery may still be running while the engine terminates; the processor is
        // released when this call returns, after the lock.
        VT_LOG(Velorin::debug,
               "PassiveUserDataProcessor to TypeName = " + EscapedRemoteName(typeName) +
                   " arrived after termination. Ignoring record");
        return;
    }
    if (userDataProcessors.emplace(typeName, std::move(processor)).second) {
        version.fetch_add(1, std::memory_order_acq_rel);
    } else {
        VT_LOG(Velorin::debug, "PassiveUserDataProcessor to TypeName  = " + EscapedRemoteName(typeName) +
                                   " already exists in DB. Ignoring record");
    }
}

std::shared_ptr<PassiveUserDataProcessor> PassiveEngineDB::GetUserDataProcessorByWriterGuid(const RTPSGuidKey& key) {
    return RouteOfWriter(key).processor;
}

WriterRoute PassiveEngineDB::RouteOfWriter(const RTPSGuidKey& key) const {
    // Shared: look-ups change nothing. Records are replaced, never changed, so the pair stays
    // consistent after the locks are released.
    std::shared_lock lock(dbLock);
    const auto writer = writers.find(key);
    if (writer == writers.end()) return {};
    std::shared_lock typeLock(typeMapLock);
    const auto processor = userDataProcessors.find(writer->second->typeName);
    if (processor == userDataProcessors.end()) return {};
    const auto participant = participants.find(ParticipantOf(key));
    return {writer->second, processor->second, participant == participants.end() ? nullptr : participant->second};
}

void PassiveEngineDB::Terminate() {
    VT_LOG(Velorin::debug, "PassiveEngineDB::Terminate");
    // Released after the locks, so that no destructor runs while they are held.
    decltype(userDataProcessors) processors;
    decltype(participants) participantRecords;
    decltype(writers) writerRecords;
    {
        std::unique_lock lock(dbLock);
        std::unique_lock typeLock(typeMapLock);
        terminated = true;
        processors.swap(userDataProcessors);
        participantRecords.swap(participants);
        writerRecords.swap(writers);
        version.fetch_add(1, std::memory_order_acq_rel);
    }
}

std::shared_ptr<PassiveEndPointDiscoveryRecord> PassiveEngineDB::FindWriter(const RTPSGuidKey& key) const {
    std::shared_lock lock(dbLock);
    const auto found = writers.find(key);
    return found == writers.end() ? nullptr : found->second;
}

std::shared_ptr<PassiveParticipantDiscoveryRecord> PassiveEngineDB::FindParticipant(const RTPSGuidKey& key) const {
    std::shared_lock lock(dbLock);
    const auto found = participants.find(key);
    return found == participants.end() ? nullptr : found->second;
}

std::shared_ptr<PassiveUserDataProcessor> PassiveEngineDB::FindUserDataProcessor(const std::string& typeName) const {
    std::shared_lock lock(typeMapLock);
    const auto found = userDataProcessors.find(typeName);
    return found == userDataProcessors.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<PassiveEndPointDiscoveryRecord>> PassiveEngineDB::Writers() const {
    std::shared_lock lock(dbLock);
    std::vector<std::shared_ptr<PassiveEndPointDiscoveryRecord>> result;
    result.reserve(writers.size());
    for (const auto& [key, record] : writers) result.push_back(record);
    return result;
}

std::vector<std::shared_ptr<PassiveUserDataProcessor>> PassiveEngineDB::UserDataProcessors() const {
    std::shared_lock lock(typeMapLock);
    std::vector<std::shared_ptr<PassiveUserDataProcessor>> result;
    result.reserve(userDataProcessors.size());
    for (const auto& [name, processor] : userDataProcessors) result.push_back(processor);
    return result;
}
