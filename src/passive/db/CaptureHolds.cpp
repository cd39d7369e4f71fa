/*
 * Keeps, per entity key, the captures that hold it and whether one of them saw it go while others
 * held it. Every path that leaves an entry with no captures erases it, so the map holds only held
 * entities. Release then reports only those erased entries that carried the gone flag.
 */
#include "passive/db/CaptureHolds.h"

#include <algorithm>

void CaptureHolds::Hold(const RTPSGuidKey& key, CaptureNumber capture, bool announced) {
    // kNoCapture is never stored: an announcement without a capture only clears the gone flag of
    // an existing entry and never creates one.
    if (capture == kNoCapture) {
        if (!announced) return;
        if (const auto found = holders.find(key); found != holders.end()) found->second.gone = false;
        return;
    }
    Holders& entry = holders[key];
    if (announced) entry.gone = false;
    if (std::find(entry.captures.begin(), entry.captures.end(), capture) == entry.captures.end())
        entry.captures.push_back(capture);
}

bool CaptureHolds::Holds(const RTPSGuidKey& key, CaptureNumber capture) const {
    if (capture == kNoCapture) return true;
    const auto found = holders.find(key);
    return found != holders.end() && std::find(found->second.captures.begin(), found->second.captures.end(),
                                               capture) != found->second.captures.end();
}

bool CaptureHolds::LetGo(const RTPSGuidKey& key, CaptureNumber capture) {
    const auto found = holders.find(key);
    // A key that no capture holds has nobody left to keep it.
    if (found == holders.end()) return true;
    auto& captures = found->second.captures;
    captures.erase(std::remove(captures.begin(), captures.end(), capture), captures.end());
    if (captures.empty()) {
        holders.erase(found);
        return true;
    }
    found->second.gone = true;
    return false;
}

std::vector<RTPSGuidKey> CaptureHolds::Release(CaptureNumber capture) {
    std::vector<RTPSGuidKey> forgotten;
    for (auto entry = holders.begin(); entry != holders.end();) {
        auto& captures = entry->second.captures;
        captures.erase(std::remove(captures.begin(), captures.end(), capture), captures.end());
        if (!captures.empty()) {
            ++entry;
            continue;
        }
        // Unflagged entries are dropped silently: their records stay known in the database, just
        // unheld.
        if (entry->second.gone) forgotten.push_back(entry->first);
        entry = holders.erase(entry);
    }
    return forgotten;
}
