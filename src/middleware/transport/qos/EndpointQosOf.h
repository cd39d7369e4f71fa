#pragma once

// The Fast DDS QoS of a reader or writer from its <datareader_qos> or <datawriter_qos>: DDS's defaults
// where the element is silent, then checked against the rules of QosConsistency.h for a topic of
// `type` (null: a type without key). Each raises QosMappingError when the element cannot be mapped
// or the QoS breaks a rule, so that a caller can refuse before any entity exists.

#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

#include "middleware/provider/XmlTree.h"
#include "middleware/types/DynamicType.h"

namespace mw {

eprosima::fastdds::dds::DataReaderQos DataReaderQosOf(const XmlTree& qos, const DynamicTypePtr& type);
eprosima::fastdds::dds::DataWriterQos DataWriterQosOf(const XmlTree& qos, const DynamicTypePtr& type);

void CheckDataReaderQos(const XmlTree& qos, const DynamicTypePtr& type);
void CheckDataWriterQos(const XmlTree& qos, const DynamicTypePtr& type);

}  // namespace mw
