#pragma once

// DDS-XML QoS elements (as the provider hands them over: an element named after the entity kind,
// "datareader_qos", ..., holding its policies) mapped onto Cyclone DDS QoS. A policy or value the
// transport cannot take is logged once at warning and otherwise ignored; a value that is malformed (a
// number that is no number, an unknown kind) raises QosMappingError.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <dds/dds.h>

#include "middleware/provider/XmlTree.h"

namespace mw {

class QosMappingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct QosDeleter {
    void operator()(dds_qos_t* qos) const { dds_delete_qos(qos); }
};
using QosPtr = std::unique_ptr<dds_qos_t, QosDeleter>;

inline QosPtr NewQos()
{
    return QosPtr(dds_create_qos());
}

inline QosPtr CopyQos(const dds_qos_t* qos)
{
    QosPtr copy = NewQos();
    if (qos) dds_copy_qos(copy.get(), qos);
    return copy;
}

// What a participant is made of besides its QoS: its name, whether it enables what it creates, and the
// network settings of its domain (initial peers, the interfaces allowed, by IPv4 address).
struct ParticipantSettings {
    QosPtr qos = NewQos();
    std::string name;
    bool autoenable = true;
    std::vector<std::string> initialPeers;
    std::vector<std::string> interfaces;
};

// A publisher's or subscriber's QoS, and whether it enables what it creates.
struct GroupSettings {
    QosPtr qos = NewQos();
    bool autoenable = true;
};

// discovery/initial_peers, the UDPv4 allow_interfaces property, participant_name, user_data and
// entity_factory are read from the element; UDPv4 is the only transport.
void ApplyParticipantQos(const XmlTree& qos, ParticipantSettings& out);
void ApplyTopicQos(const XmlTree& qos, dds_qos_t* out);
void ApplyPublisherQos(const XmlTree& qos, GroupSettings& out);
void ApplySubscriberQos(const XmlTree& qos, GroupSettings& out);
void ApplyDataReaderQos(const XmlTree& qos, dds_qos_t* out);
void ApplyDataWriterQos(const XmlTree& qos, dds_qos_t* out);

// The receive buffer the participant's UDP sockets ask for, in bytes.
inline constexpr std::uint32_t kReceiveSocketBufferSize = 4u << 20;

}  // namespace mw
