#pragma once

// What the passive engine learnt from discovery: writers (from Data(w) or declared by the caller),
// participants (from Data(p)) and one user-data processor per type. Captures running at once share
// what they learn; what one of them sees go stays known while another uses it (CaptureHolds). Lock
// order: dbLock, then typeMapLock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/engine/EngineDB.h"
#include "passive/db/CaptureHolds.h"
#include "passive/db/CaptureNumber.h"
#include "passive/db/RTPSGuidKey.h"

class PassiveEndPointDiscoveryRecord;
class PassiveParticipantDiscoveryRecord;
class PassiveUserDataProcessor;
class SampleFaults;

// A writer record with the user-data processor of its type and the writer's participant (empty
// while unknown), read together.
struct WriterRoute {
    std::shared_ptr<PassiveEndPointDiscoveryRecord> writer;
    std::shared_ptr<PassiveUserDataProcessor> processor;
    std::shared_ptr<PassiveParticipantDiscoveryRecord> participant;
};

class PassiveEngineDB : public EngineDB {
public:
    PassiveEngineDB(std::shared_ptr<InternalEngineConfiguration> configuration, SampleSink sampleSink);
    ~PassiveEngineDB() override;

    // Inserts or replaces the writer of the key, as announced in `capture`; the record takes over the
    // fault tally of the one it replaces.
    void InsertEndpointDiscoveryRecord(std::shared_ptr<PassiveEndPointDiscoveryRecord> record, const RTPSGuidKey& key,
                                       CaptureNumber capture = kNoCapture);
    // The first record of a participant wins; each capture that announces it holds it.
    void InsertParticipantDiscoveryRecord(std::shared_ptr<PassiveParticipantDiscoveryRecord> record,
                                          const RTPSGuidKey& key, CaptureNumber capture = kNoCapture);
    // An entity that `capture` saw go (disposed or unregistered) is forgotten, so that the database
    // holds the entities alive, not every one ever seen, unless another capture still holds it; it
    // is then forgotten once none does. Samples routed before keep their share of the records. A
    // participant goes with every writer of its GUID prefix.
    void ForgetParticipant(const RTPSGuidKey& participant, const std::string& guid, CaptureNumber capture = kNoCapture);
    void ForgetWriter(const RTPSGuidKey& writer, const std::string& guid, CaptureNumber capture = kNoCapture);
    // The capture has ended and its last message has been routed: it holds nothing any more. What
    // it learnt stays known to later captures, but for what another capture saw go meanwhile.
    void ReleaseCapture(CaptureNumber capture);
    // The first processor of a type wins. After Terminate a processor is dropped: it owns this
    // database, so one kept here would never be released.
    void InsertPassiveUserDataProcessor(std::shared_ptr<PassiveUserDataProcessor> processor);
    // The processor of the writer's type; empty for an unknown writer or a type without processor.
    std::shared_ptr<PassiveUserDataProcessor> GetUserDataProcessorByWriterGuid(const RTPSGuidKey& key);
    // The writer's record, the processor of its type and its participant; all empty for an unknown
    // writer or a type without processor. A routed writer and its participant are held by `capture`.
    WriterRoute RouteOfWriter(const RTPSGuidKey& key, CaptureNumber capture = kNoCapture);
    // Empties the three maps, logging the fault counts of the writers known and of those forgotten;
    // no processor is taken in afterwards.
    void Terminate();
    // Grows with every change of a writer, a participant or a processor: a route looked up at one
    // version holds while the version is the same.
    std::uint64_t Version() const noexcept { return version.load(std::memory_order_acquire); }

    // Copies taken under the lock of their map; empty when absent.
    std::shared_ptr<PassiveEndPointDiscoveryRecord> FindWriter(const RTPSGuidKey& key) const;
    std::shared_ptr<PassiveParticipantDiscoveryRecord> FindParticipant(const RTPSGuidKey& key) const;
    std::shared_ptr<PassiveUserDataProcessor> FindUserDataProcessor(const std::string& typeName) const;
    std::vector<std::shared_ptr<PassiveEndPointDiscoveryRecord>> Writers() const;
    std::vector<std::shared_ptr<PassiveUserDataProcessor>> UserDataProcessors() const;

    std::map<RTPSGuidKey, std::shared_ptr<PassiveEndPointDiscoveryRecord>> writers;
    std::map<RTPSGuidKey, std::shared_ptr<PassiveParticipantDiscoveryRecord>> participants;
    mutable std::shared_mutex dbLock;
    std::map<std::string, std::shared_ptr<PassiveUserDataProcessor>> userDataProcessors;
    mutable std::shared_mutex typeMapLock;

private:
    // Whether the entity is to be forgotten now that `capture` saw it go; under dbLock.
    bool LetGo(const RTPSGuidKey& key, CaptureNumber capture);

    // Set by Terminate; guarded by typeMapLock.
    bool terminated = false;
    // Guarded by dbLock.
    CaptureHolds holds;
    std::atomic<std::uint64_t> version{0};
    // Where the tallies of forgotten writers go.
    std::shared_ptr<SampleFaults> sampleFaults;
};
