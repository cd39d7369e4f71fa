#pragma once

// DDS-XML QoS elements (as the provider hands them over: an element named after the entity kind,
// "datareader_qos", ..., holding its policies) mapped onto Fast DDS QoS. A policy or value that Fast
// DDS cannot take is logged once at warning and otherwise ignored; a value that is malformed (a
// number that is no number, an unknown kind) raises QosMappingError.

#include <cstdint>
#include <stdexcept>

#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/publisher/qos/PublisherQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/subscriber/qos/SubscriberQos.hpp>
#include <fastdds/dds/topic/qos/TopicQos.hpp>

#include "middleware/provider/XmlTree.h"

namespace mw {

class QosMappingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The participant always uses UDPv4 alone (no shared memory: its traffic never reaches the wire);
// discovery/initial_peers, the UDPv4 allow_interfaces property, participant_name, user_data and
// entity_factory are read from the element.
void ApplyParticipantQos(const XmlTree& qos, eprosima::fastdds::dds::DomainParticipantQos& out);
void ApplyTopicQos(const XmlTree& qos, eprosima::fastdds::dds::TopicQos& out);
void ApplyPublisherQos(const XmlTree& qos, eprosima::fastdds::dds::PublisherQos& out);
void ApplySubscriberQos(const XmlTree& qos, eprosima::fastdds::dds::SubscriberQos& out);
void ApplyDataReaderQos(const XmlTree& qos, eprosima::fastdds::dds::DataReaderQos& out);
void ApplyDataWriterQos(const XmlTree& qos, eprosima::fastdds::dds::DataWriterQos& out);

// The receive buffer the participant's UDP sockets ask for, in bytes.
inline constexpr std::uint32_t kReceiveSocketBufferSize = 4u << 20;

// The participant QoS the transport starts from: UDPv4 only, no shared memory, receive sockets of
// kReceiveSocketBufferSize.
eprosima::fastdds::dds::DomainParticipantQos BaseParticipantQos();

}  // namespace mw
