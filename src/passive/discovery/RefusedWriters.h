#pragma once

// The writers whose announcement could not be learnt (a type the type files lack, a missing topic,
// type or GUID), each reported at error once per engine run for its type and topic: a writer is
// announced again for every reader that joins and for every repair, and would otherwise write the
// same error each time. The set is capped: once it is full, one debug record says so and no
// further refusal is reported at error. Safe from any thread.

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "passive/db/RTPSGuidKey.h"

class RefusedWriters {
public:
    static constexpr std::size_t kCapacity = 4096;

    // True the first time `writer` is refused with this type and topic.
    bool FirstRefusal(const RTPSGuidKey& writer, const std::string& typeName, const std::string& topicName);

private:
    std::mutex lock;
    std::set<std::tuple<RTPSGuidKey, std::string, std::string>> seen;
    bool full = false;
};
