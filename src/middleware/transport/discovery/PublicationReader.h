#pragma once

// The publications (remote DataWriters) a participant discovers. The middleware reports them on its
// discovery thread with its own locks held, so that callback only queues; the queue is read here,
// through a condition that a wait set serves.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "middleware/sample/SampleInfo.h"
#include "middleware/transport/waitset/AsyncWaitSet.h"

namespace mw {

struct PublicationQos {
    bool reliable = false;
    // 0 volatile, 1 transient local, 2 transient, 3 persistent.
    int durability = 0;
    bool exclusiveOwnership = false;
    std::int32_t ownershipStrength = 0;
    std::vector<std::string> partitions;
};

struct PublicationData {
    // The writer's GUID: the key of the publication.
    Guid guid{};
    std::string topic_name;
    std::string type_name;
    // Empty when the writer announces none.
    std::string entity_name;
    bool keyed = false;
    PublicationQos qos;
    std::uint16_t vendorId = 0;
};

struct DiscoveredPublication {
    PublicationData data;
    // valid_data is false for a writer that went away; the instance handle is the writer's GUID.
    SampleInfo info;
};

class PublicationReader {
public:
    // Discoveries beyond this many untaken ones are dropped (and counted), so that a flood of remote
    // writers cannot exhaust memory.
    static constexpr std::size_t kMaxQueued = 65536;

    PublicationReader();

    const std::shared_ptr<WaitSetCondition>& DataAvailableCondition() const { return condition_; }
    std::vector<DiscoveredPublication> Take();
    std::uint64_t Dropped() const;

    // Called by the discovery callback: queues and triggers, nothing else.
    void Push(DiscoveredPublication publication);

private:
    std::shared_ptr<WaitSetCondition> condition_;
    mutable std::mutex mutex_;
    std::deque<DiscoveredPublication> queue_;
    std::uint64_t dropped_ = 0;
};

}  // namespace mw
