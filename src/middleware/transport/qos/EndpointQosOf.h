#pragma once

// The Cyclone DDS QoS of a reader or writer from its <datareader_qos> or <datawriter_qos>: DDS's
// defaults where the element is silent, then checked against the rules of QosConsistency.h for a topic
// of `type` (null: a type without key). Each raises QosMappingError when the element cannot be mapped or
// the QoS breaks a rule, so that a caller can refuse before any entity exists.

#include "middleware/provider/XmlTree.h"
#include "middleware/transport/qos/QosMapping.h"
#include "middleware/types/DynamicType.h"

namespace mw {

QosPtr DataReaderQosOf(const XmlTree& qos, const DynamicTypePtr& type);
QosPtr DataWriterQosOf(const XmlTree& qos, const DynamicTypePtr& type);

void CheckDataReaderQos(const XmlTree& qos, const DynamicTypePtr& type);
void CheckDataWriterQos(const XmlTree& qos, const DynamicTypePtr& type);

// Whether a reader of this QoS keeps every sample without limit (KEEP_ALL, no resource limit on samples).
bool KeepsEverything(const dds_qos_t* qos);

}  // namespace mw
