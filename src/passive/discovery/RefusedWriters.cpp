/*
 * Remembers, under one mutex, each writer, type and topic that has been refused, so FirstRefusal
 * answers true only once for each such triple; once the set is full it answers false.
 */
#include "passive/discovery/RefusedWriters.h"

#include "core/log/EngineLog.h"

bool RefusedWriters::FirstRefusal(const RTPSGuidKey& writer, const std::string& typeName,
                                  const std::string& topicName) {
    std::lock_guard<std::mutex> guard(lock);
    if (seen.size() >= kCapacity) {
        if (!full) {
            full = true;
            VT_LOG(Velorin::debug, "Refused writers: " + std::to_string(kCapacity) +
                                       " reported; further refusals are logged at debug only");
        }
        return false;
    }
    // emplace answers false for a triple that is already held.
    return seen.emplace(writer, typeName, topicName).second;
}
