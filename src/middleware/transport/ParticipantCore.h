#pragma once

// The state a participant shares with the handles on its entities. The lifecycle lock is held shared
// by every operation and exclusively by Close, so that no entity is used while it is deleted.

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "middleware/transport/Entities.h"
#include "middleware/transport/keys/RemoteKeys.h"
#include "middleware/transport/RepresentationRefusals.h"
#include "middleware/transport/TransportError.h"
#include "middleware/transport/udp/PaddedSamples.h"
#include "middleware/transport/udp/SampleSizeBounds.h"
#include "middleware/transport/udp/WriterNumbering.h"
#include "middleware/transport/discovery/PublicationReader.h"

namespace eprosima::fastdds::dds {
class DomainParticipantFactory;
class Publisher;
}

namespace mw {

class ParticipantListener;
class SqlContentFilterFactory;

struct ParticipantCore {
    ParticipantCore();
    ~ParticipantCore();

    // Runs work(participant) while the participant is open; AlreadyClosedError once it is closed.
    template <class Work>
    auto Use(Work&& work) const
    {
        std::shared_lock lock(lifecycle);
        if (closed) throw AlreadyClosedError();
        return work(*participant);
    }
    // Runs cleanup(participant) unless the participant is closed; never throws (handle destructors).
    template <class Work>
    void Release(Work&& cleanup) const noexcept
    {
        try {
            std::shared_lock lock(lifecycle);
            if (!closed) cleanup(*participant);
        } catch (...) {
        }
    }

    void Close();
    std::uint16_t VendorOf(const std::array<std::uint8_t, 12>& prefix) const;

    std::string name;
    std::int32_t domainId = 0;
    // Created by this factory, which must outlive it (also at process exit).
    std::shared_ptr<eprosima::fastdds::dds::DomainParticipantFactory> factory;
    eprosima::fastdds::dds::DomainParticipant* participant = nullptr;
    mutable std::shared_mutex lifecycle;
    bool closed = false;

    std::unique_ptr<ParticipantListener> listener;
    std::unique_ptr<SqlContentFilterFactory> filterFactory;
    std::shared_ptr<PublicationReader> publications = std::make_shared<PublicationReader>();
    // Memory for the keys of remote instances, shared by the remote keys and every reader.
    std::shared_ptr<KeyBudget> keyBudget = std::make_shared<KeyBudget>();
    // Shared with the transport, which reads the serialized keys of remote writers with it.
    std::shared_ptr<RemoteKeys> remoteKeys = std::make_shared<RemoteKeys>(keyBudget);
    // Shared with the transport, which refuses samples over their writer's bound.
    std::shared_ptr<SampleSizeBounds> sampleBounds = std::make_shared<SampleSizeBounds>();
    // Filled by the transport with the samples it handed Fast DDS padded, which readers take at their true size.
    std::shared_ptr<PaddedSamples> paddedSamples = std::make_shared<PaddedSamples>();
    // Shared with the transport, which numbers remote writers' samples for Fast DDS from where it met
    // them: told of writers by discovery, and read back by readers.
    std::shared_ptr<WriterNumbering> writerNumbering = std::make_shared<WriterNumbering>();

    mutable std::mutex registryMutex;
    std::map<std::string, eprosima::fastdds::dds::TypeSupport> types;
    std::map<std::string, std::weak_ptr<TopicDescription>> topics;
    std::map<std::string, std::weak_ptr<Publisher>> publishers;
    std::map<std::string, std::weak_ptr<Subscriber>> subscribers;
    std::map<std::string, std::weak_ptr<DataReader>> readers;
    std::map<std::string, std::weak_ptr<DataWriter>> writers;
    // Every publisher not deleted yet: Close empties their writers' histories before it deletes them.
    std::set<eprosima::fastdds::dds::Publisher*> nativePublishers;
    std::vector<std::shared_ptr<void>> kept;

    mutable std::mutex vendorMutex;
    std::map<std::array<std::uint8_t, 12>, std::uint16_t> vendors;

    RepresentationRefusals refusals;
};

// The name of a Fast DDS return code, for messages.
std::string ReturnCodeName(const eprosima::fastrtps::types::ReturnCode_t& code);

}  // namespace mw
