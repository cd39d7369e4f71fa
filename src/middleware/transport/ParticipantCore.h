#pragma once

// The state a participant shares with the handles on its entities. The lifecycle lock is held shared
// by every operation and exclusively by Close, so that no entity is used while it is deleted.

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <dds/dds.h>

#include "middleware/transport/Entities.h"
#include "middleware/transport/RepresentationRefusals.h"
#include "middleware/transport/TransportError.h"
#include "middleware/transport/discovery/PublicationReader.h"
#include "middleware/transport/qos/QosMapping.h"

struct ddsi_sertype;

namespace mw {

class DomainLease;
class BuiltinTopicReaders;

struct QosHolder {
    QosPtr qos;
};

struct ParticipantCore {
    ParticipantCore();
    ~ParticipantCore();

    // Runs work() while the participant is open; AlreadyClosedError once it is closed.
    template <class Work>
    auto Use(Work&& work) const
    {
        std::shared_lock lock(lifecycle);
        if (closed) throw AlreadyClosedError();
        return work();
    }
    // Runs cleanup() unless the participant is closed; never throws (handle destructors).
    template <class Work>
    void Release(Work&& cleanup) const noexcept
    {
        try {
            std::shared_lock lock(lifecycle);
            if (!closed) cleanup();
        } catch (...) {
        }
    }

    void Close();
    // The vendor a participant announced (by its GUID prefix); 0 when unknown.
    std::uint16_t VendorOf(const std::array<std::uint8_t, 12>& prefix) const;
    // Enables the publishers and subscribers made while the participant was disabled (under registryMutex).
    void EnableChildrenLocked();

    std::string name;
    std::int32_t domainId = 0;
    std::shared_ptr<DomainLease> domain;
    dds_entity_t participant = 0;
    Guid guid{};
    bool autoenable = true;
    bool enabled = false;
    mutable std::shared_mutex lifecycle;
    bool closed = false;
    // Set as Close begins (or earlier, by BeginClose), before it waits for the lifecycle lock: an operation
    // that waits on a peer (a write waiting for room) gives up rather than hold the close up.
    std::atomic<bool> closing{false};

    std::shared_ptr<PublicationReader> publications = std::make_shared<PublicationReader>();
    std::unique_ptr<BuiltinTopicReaders> builtins;

    // Guards the registry and every entity's enabled state and children.
    mutable std::recursive_mutex registryMutex;
    struct RegisteredType {
        DynamicTypePtr type;
    };
    std::map<std::string, RegisteredType> types;
    // A sertype this participant's domain registered, through which what Cyclone knows is reached.
    ddsi_sertype* anySertype = nullptr;
    std::map<std::string, std::weak_ptr<TopicDescription>> topics;
    std::map<std::string, std::weak_ptr<Publisher>> publishers;
    std::map<std::string, std::weak_ptr<Subscriber>> subscribers;
    std::map<std::string, std::weak_ptr<DataReader>> readers;
    std::map<std::string, std::weak_ptr<DataWriter>> writers;
    std::vector<std::weak_ptr<Publisher>> allPublishers;
    std::vector<std::weak_ptr<Subscriber>> allSubscribers;
    std::vector<std::shared_ptr<void>> kept;

    RepresentationRefusals refusals;
};

// The name of a Cyclone DDS return code, for messages.
std::string ReturnCodeName(dds_return_t code);

}  // namespace mw
