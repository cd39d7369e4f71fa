#pragma once

// Cyclone DDS domains, configured only from what the participant file says: each participant holds
// its domain, which is made with the first participant of its id in the process and deleted with the
// last one (Cyclone runs one instance of a domain per process, which all its participants share, with
// the network settings of the first). A configuration the user gives in CYCLONEDDS_URI is read first,
// the participant file's settings after it.

#include <cstdint>
#include <memory>
#include <string>

#include <dds/dds.h>

#include "middleware/transport/qos/QosMapping.h"

namespace mw {

class DomainLease {
public:
    DomainLease(std::int32_t id, dds_entity_t domain, bool owned) : id_(id), domain_(domain), owned_(owned) {}
    ~DomainLease();
    DomainLease(const DomainLease&) = delete;
    DomainLease& operator=(const DomainLease&) = delete;

    std::int32_t Id() const { return id_; }

private:
    const std::int32_t id_;
    const dds_entity_t domain_;
    const bool owned_;
};

// The domain for a participant made with these settings; raises TransportError when Cyclone refuses its
// configuration.
std::shared_ptr<DomainLease> AcquireDomain(std::int32_t domainId, const ParticipantSettings& settings);

// The configuration of a domain made with these settings (the XML Cyclone reads).
std::string DomainConfiguration(const ParticipantSettings& settings, bool tracing);

}  // namespace mw
