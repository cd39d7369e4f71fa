/*
 * Stores the writers, participants and per-type user-data processors the passive engine learns,
 * and lets captures running at once share them. Inserts and forgets take dbLock exclusively and
 * record in CaptureHolds which capture holds each entity. An entity a capture saw go is erased
 * only when CaptureHolds says no other capture holds it, and ReleaseCapture erases those kept for
 * an ended capture alone. RouteOfWriter reads writer, processor and participant together under
 * shared locks, dbLock before typeMapLock. Changes that can alter a route bump the atomic version,
 * and records leave the maps by move so they are destroyed after the locks are released.
 */
#include "passive/db/PassiveEngineDB.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/log/EngineLog.h"
#include "core/log/RemoteNames.h"
#include "passive/discovery/PassiveDiscoveryRecords.h"
#include "passive/userdata/PassiveUserDataProcessor.h"
#include "passive/userdata/SampleFaults.h"

// One SampleFaults serves the whole database; every writer tally created in this file is linked to
// it.
PassiveEngineDB::PassiveEngineDB(std::shared_ptr<InternalEngineConfiguration> engineConfiguration, SampleSink sink)
    : EngineDB(std::move(engineConfiguration), std::move(sink)), sampleFaults(std::make_shared<SampleFaults>()) {
    VT_LOG(Velorin::debug, "PassiveEngineDB::PassiveEngineDB");
}

PassiveEngineDB::~PassiveEngineDB() = default;

void PassiveEngineDB::InsertEndpointDiscoveryRecord(std::shared_ptr<PassiveEndPointDiscoveryRecord> record,
                                                    const RTPSGuidKey& key, CaptureNumber capture) {
    VT_LOG(Velorin::debug, "PassiveEngineDB::InsertEndpointDiscoveryRecord For GUID 0x" + record->guid);
    std::unique_lock lock(dbLock);
    // Set before any route hands the record out, which takes this lock.
    const auto replaced = writers.find(key);
    // A replacement keeps the previous record's tally, so the counts of a writer re-announced
    // under the same key carry on; a new key gets a fresh tally tied to sampleFaults.
    record->faults = replaced != writers.end() ? replaced->second->faults : std::make_shared<WriterFaults>(sampleFaults);
    writers.insert_or_assign(key, std::move(record));
    // Announced, so the capture holds the writer and clears any gone flag another capture left on
    // it.
    holds.Hold(key, capture, true);
    version.fetch_add(1, std::memory_order_acq_rel);
}

void PassiveEngineDB::InsertParticipantDiscoveryRecord(std::shared_ptr<PassiveParticipantDiscoveryRecord> record,
                                                       const RTPSGuidKey& key, CaptureNumber capture) {
    VT_LOG(Velorin::debug, "PassiveEngineDB::InsertParticipantDiscoveryRecord For GUID 0x" + record->guid);
    std::unique_lock lock(dbLock);
    const std::string guid = record->guid;
    // Held even when the record below turns out to be a duplicate, so each capture that announces
    // a known participant holds it.
    holds.Hold(key, capture, true);
    if (participants.emplace(key, std::move(record)).second) {
        // The version grows only for a new participant, because a duplicate leaves every route as
        // it was.
        version.fetch_add(1, std::memory_order_acq_rel);
        VT_LOG(Velorin::info, "Inserted a new Data(p) 0x" + guid + " to DB");
    } else {
        VT_LOG(Velorin::debug, "Data(p) 0x" + guid + " already in DB");
    }
}

bool PassiveEngineDB::LetGo(const RTPSGuidKey& key, CaptureNumber capture) {
    // What the capture held changes the route it looks up next, forgotten or not.
    version.fetch_add(1, std::memory_order_acq_rel);
    return holds.LetGo(key, capture);
}

void PassiveEngineDB::ForgetParticipant(const RTPSGuidKey& participant, const std::string& guid,
                                        CaptureNumber capture) {
    VT_LOG(Velorin::debug, "PassiveEngineDB::ForgetParticipant For GUID 0x" + guid);
    // Released after the lock, so that no destructor runs while it is held.
    std::shared_ptr<PassiveParticipantDiscoveryRecord> participantRecord;
    std::vector<std::shared_ptr<PassiveEndPointDiscoveryRecord>> writerRecords;
    // Counts the participant and writers kept because another capture still holds them.
    std::size_t kept = 0;
    {
        std::unique_lock lock(dbLock);
        if (const auto found = participants.find(participant); found != participants.end()) {
            // A participant record that no capture holds, or that only this capture holds, is
            // erased now.
            if (LetGo(participant, capture)) {
                participantRecord = std::move(found->second);
                participants.erase(found);
            } else {
                ++kept;
            }
        }
        // A prefix's writers are next to each other: the entity id orders last.
        RTPSGuidKey first = participant;
        first.entityId = 0;
        RTPSGuidKey last = participant;
        last.entityId = UINT32_MAX;
        // Walks keys from (prefix, 0) to (prefix, 0xFFFFFFFF) inclusive and stops at the first key
        // greater than `last`. Each writer is let go separately, so some may be erased while
        // others of the same prefix are kept.
        for (auto writer = writers.lower_bound(first); writer != writers.end() && !(last < writer->first);) {
            if (!LetGo(writer->first, capture)) {
                ++kept;
                ++writer;
                continue;
            }
            // Moved out before the erase so the record's destructor runs after the lock is
            // released.
            writerRecords.push_back(std::move(writer->second));
            writer = writers.erase(writer);
        }
    }
    if (participantRecord || !writerRecords.empty()) {
        VT_LOG(Velorin::info, "Removed Data(p) 0x" + guid + " and its " + std::to_string(writerRecords.size()) +
                                  " DW entries from DB");
    }
    if (kept > 0) {
        VT_LOG(Velorin::debug, "Data(p) 0x" + guid + ": " + std::to_string(kept) +
                                   " entries kept for other captures that use them");
    } else if (!participantRecord && writerRecords.empty()) {
        VT_LOG(Velorin::debug, "Data(p) 0x" + guid + " not in DB");
    }
}

void PassiveEngineDB::ForgetWriter(const RTPSGuidKey& writer, const std::string& guid, CaptureNumber capture) {
    VT_LOG(Velorin::debug, "PassiveEngineDB::ForgetWriter For GUID 0x" + guid);
    std::shared_ptr<PassiveEndPointDiscoveryRecord> record;
    bool kept = false;
    {
        std::unique_lock lock(dbLock);
        if (const auto found = writers.find(writer); found != writers.end()) {
            // Erased only if no other capture still holds it; otherwise the writer stays and is
            // flagged gone in holds.
            if (LetGo(writer, capture)) {
                record = std::move(found->second);
                writers.erase(found);
            } else {
                kept = true;
            }
        }
    }
    if (record) {
        VT_LOG(Velorin::info, "Removed a DW entry from Writer GUID 0x" + guid + " from DB");
    } else if (kept) {
        VT_LOG(Velorin::debug, "DW 0x" + guid + " kept for other captures that use it");
    } else {
        VT_LOG(Velorin::debug, "DW 0x" + guid + " not in DB");
    }
}

void PassiveEngineDB::ReleaseCapture(CaptureNumber capture) {
    VT_LOG(Velorin::debug, "PassiveEngineDB::ReleaseCapture " + std::to_string(capture));
    // Released after the lock, so that no destructor runs while it is held.
    std::vector<std::shared_ptr<void>> records;
    {
        std::unique_lock lock(dbLock);
        // Each released key may name a participant or a writer, so both maps are searched.
        for (const RTPSGuidKey& key : holds.Release(capture)) {
            if (const auto found = participants.find(key); found != participants.end()) {
                records.push_back(std::move(found->second));
                participants.erase(found);
            }
            if (const auto found = writers.find(key); found != writers.end()) {
                records.push_back(std::move(found->second));
                writers.erase(found);
            }
        }
        // The version follows the maps here: released holds alone do not bump it.
        if (!records.empty()) version.fetch_add(1, std::memory_order_acq_rel);
    }
    if (!records.empty()) {
        VT_LOG(Velorin::info, "Removed " + std::to_string(records.size()) +
                                  " Data(p) and DW entries from DB that other captures had seen go");
    }
}

void PassiveEngineDB::InsertPassiveUserDataProcessor(std::shared_ptr<PassiveUserDataProcessor> processor) {
    const std::string typeName = processor->typeName;
    VT_LOG(Velorin::debug,
           "PassiveEngineDB::InsertPassiveUserDataProcessor for TypeName = " + EscapedRemoteName(typeName));
    std::unique_lock lock(typeMapLock);
    // Checked under typeMapLock, which Terminate also holds when setting the flag, so no processor
    // lands in the map after Terminate has emptied it.
    if (terminated) {
        // Endpoint discovery may still be running while the engine terminates; the processor is
        // released when this call returns, after the lock.
        VT_LOG(Velorin::debug,
               "PassiveUserDataProcessor to TypeName = " + EscapedRemoteName(typeName) +
                   " arrived after termination. Ignoring record");
        return;
    }
    // emplace keeps the first processor of a type; a later one is released when this call returns.
    if (userDataProcessors.emplace(typeName, std::move(processor)).second) {
        version.fetch_add(1, std::memory_order_acq_rel);
    } else {
        VT_LOG(Velorin::debug, "PassiveUserDataProcessor to TypeName  = " + EscapedRemoteName(typeName) +
                                   " already exists in DB. Ignoring record");
    }
}

std::shared_ptr<PassiveUserDataProcessor> PassiveEngineDB::GetUserDataProcessorByWriterGuid(const RTPSGuidKey& key) {
    // Uses kNoCapture, so the look-up takes only shared locks and records no hold.
    return RouteOfWriter(key).processor;
}

WriterRoute PassiveEngineDB::RouteOfWriter(const RTPSGuidKey& key, CaptureNumber capture) {
    const RTPSGuidKey participantKey = ParticipantOf(key);
    WriterRoute route;
    {
        // Shared: a look-up of a capture that holds what it finds changes nothing. Records are
        // replaced, never changed, so the route stays consistent after the locks are released.
        std::shared_lock lock(dbLock);
        const auto writer = writers.find(key);
        // An unknown writer gives an empty route, and no hold is recorded.
        if (writer == writers.end()) return {};
        // Taken while dbLock is held, keeping the dbLock-then-typeMapLock order that Terminate
        // also follows.
        std::shared_lock typeLock(typeMapLock);
        const auto processor = userDataProcessors.find(writer->second->typeName);
        if (processor == userDataProcessors.end()) return {};
        const auto participant = participants.find(participantKey);
        // The participant may not be known yet; the route is still returned, with an empty
        // participant.
        route = {writer->second, processor->second, participant == participants.end() ? nullptr : participant->second};
        // Fast path. kNoCapture always returns here, since Holds is true for it. So does a capture
        // that already holds the writer and, when known, the participant.
        if (holds.Holds(key, capture) && (!route.participant || holds.Holds(participantKey, capture))) return route;
    }
    // The capture uses what it has not announced (learnt from another capture, or before it let go
    // of it): it holds them from now on, if they are still known.
    std::unique_lock lock(dbLock);
    // Not announced, so a gone flag set by another capture stays.
    if (writers.contains(key)) holds.Hold(key, capture, false);
    if (participants.contains(participantKey)) holds.Hold(participantKey, capture, false);
    return route;
}

void PassiveEngineDB::Terminate() {
    VT_LOG(Velorin::debug, "PassiveEngineDB::Terminate");
    // Released after the locks, so that no destructor runs while they are held.
    decltype(userDataProcessors) processors;
    decltype(participants) participantRecords;
    decltype(writers) writerRecords;
    {
        // Both locks are taken in the usual order, so no route look-up sees the maps half emptied.
        std::unique_lock lock(dbLock);
        std::unique_lock typeLock(typeMapLock);
        // Set under typeMapLock, the lock InsertPassiveUserDataProcessor checks it under.
        terminated = true;
        processors.swap(userDataProcessors);
        participantRecords.swap(participants);
        writerRecords.swap(writers);
        holds.Clear();
        version.fetch_add(1, std::memory_order_acq_rel);
    }
    // Each writer still known reports its own tally; the shared sampleFaults then reports what
    // forgotten writers left in it.
    for (const auto& [key, writer] : writerRecords) {
        if (writer->faults) writer->faults->Report(writer->guid);
    }
    sampleFaults->Report();
}

std::shared_ptr<PassiveEndPointDiscoveryRecord> PassiveEngineDB::FindWriter(const RTPSGuidKey& key) const {
    // Returns a shared_ptr copy, so the record outlives a later erase from the map.
    std::shared_lock lock(dbLock);
    const auto found = writers.find(key);
    return found == writers.end() ? nullptr : found->second;
}

std::shared_ptr<PassiveParticipantDiscoveryRecord> PassiveEngineDB::FindParticipant(const RTPSGuidKey& key) const {
    std::shared_lock lock(dbLock);
    const auto found = participants.find(key);
    return found == participants.end() ? nullptr : found->second;
}

// Reads under typeMapLock alone, since the processor map is guarded by that lock only.
std::shared_ptr<PassiveUserDataProcessor> PassiveEngineDB::FindUserDataProcessor(const std::string& typeName) const {
    std::shared_lock lock(typeMapLock);
    const auto found = userDataProcessors.find(typeName);
    return found == userDataProcessors.end() ? nullptr : found->second;
}

// A snapshot ordered by key; later inserts or forgets do not change it.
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
