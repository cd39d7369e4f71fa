#pragma once

// A participant built from a domain_participant_library definition of the loaded DDS-XML documents:
// its domain, registered types, topics, publishers with their writers and subscribers with their
// readers (through a content-filtered topic where the reader has a filter). The participant keeps
// every entity it was built with until it is closed; they are found by LookupDataWriter and
// LookupDataReader under "publisher::writer" and "subscriber::reader".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "middleware/provider/QosProvider.h"
#include "middleware/transport/Participant.h"

namespace mw {

// `configurationName` is "library::participant". The domain id is `domainId` when given, else the
// domain_id of the participant's domain (0 when it has none). Failures raise TransportError (an
// empty provider: "cannot access extensions(): null reference"), QosMappingError or SqlFilterError;
// nothing of a failed build stays alive.
std::shared_ptr<Participant> CreateParticipantFromConfig(const QosProvider& provider, const std::string& configurationName,
                                                         std::optional<std::int32_t> domainId = std::nullopt);

}  // namespace mw
