#pragma once

// The keys of things the log reports once per engine run (a sender, a refused writer): whatever
// repeats them for every message would otherwise write the same record each time. The set is
// capped; the call that finds it full hears so once, and no further key is first after that.
// Safe from any thread; a key already seen costs a shared lock.

#include <cstddef>
#include <mutex>
#include <set>
#include <shared_mutex>

template <class Key>
class ReportedOnce {
public:
    enum class Sighting { kFirst, kAgain, kFull };

    explicit ReportedOnce(std::size_t capacity) : limit(capacity) {}

    Sighting See(const Key& key) {
        {
            std::shared_lock reading(lock);
            if (full || seen.contains(key)) return Sighting::kAgain;
        }
        std::unique_lock writing(lock);
        if (full || seen.contains(key)) return Sighting::kAgain;
        if (seen.size() < limit) {
            seen.insert(key);
            return Sighting::kFirst;
        }
        full = true;
        return Sighting::kFull;
    }

    std::size_t Size() const {
        std::shared_lock reading(lock);
        return seen.size();
    }

private:
    const std::size_t limit;
    mutable std::shared_mutex lock;
    std::set<Key> seen;
    bool full = false;
};
