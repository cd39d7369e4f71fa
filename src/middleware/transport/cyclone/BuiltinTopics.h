#pragma once

// A participant's readers of Cyclone DDS's discovery topics: remote writers go to its PublicationReader
// (the publication discovery of the engines), remote readers to its RepresentationRefusals. Each
// reader's listener only takes and queues, on Cyclone's thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <dds/dds.h>

#include "middleware/sample/SampleInfo.h"

namespace mw {

class PublicationReader;
class RepresentationRefusals;

class BuiltinTopicReaders {
public:
    using VendorLookup = std::function<std::uint16_t(const std::array<std::uint8_t, 12>& prefix)>;

    BuiltinTopicReaders(dds_entity_t participant, const Guid& self, std::shared_ptr<PublicationReader> publications,
                        RepresentationRefusals& refusals, VendorLookup vendorOf);
    // Deletes the readers (which waits for their listeners) unless the participant is gone already.
    ~BuiltinTopicReaders();
    BuiltinTopicReaders(const BuiltinTopicReaders&) = delete;
    BuiltinTopicReaders& operator=(const BuiltinTopicReaders&) = delete;

    // The participant was deleted, and its readers with it.
    void Forget();

    // Called by the listeners.
    void TakePublications(dds_entity_t reader);
    void TakeSubscriptions(dds_entity_t reader);

private:
    bool OwnParticipant(const dds_guid_t& participant) const;

    const Guid self_;
    const std::shared_ptr<PublicationReader> publications_;
    RepresentationRefusals& refusals_;
    const VendorLookup vendorOf_;
    dds_entity_t publicationReader_ = 0;
    dds_entity_t subscriptionReader_ = 0;
    std::mutex mutex_;
    // Topic and type of each remote writer alive, for the notice of its removal (which carries its key only).
    std::map<Guid, std::pair<std::string, std::string>> writers_;
};

}  // namespace mw
