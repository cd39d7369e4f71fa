#pragma once

#include <string>

#include "middleware/provider/DdsDefinitions.h"
#include "middleware/provider/XmlTree.h"
#include "middleware/types/DynamicType.h"

class EngineDDSConfig;

// The QoS of a reader or writer the engine adds at run time: the named profile's ("library::profile"),
// else what the default profile gives the topic, else the defaults. A named profile that cannot be
// used raises "No DR QOS with profile name = ..." (readers) or "No DW QOS ..." (writers).
mw::XmlTree EndpointQos(const EngineDDSConfig& ddsConfig, mw::QosKind kind, const std::string& topicName,
                        const std::string& profileName);

// Refuses, before any entity exists, a reader's or writer's QoS that the transport would refuse or that
// breaks DDS's consistency rules, for a topic of `type`: logs at warning and raises "DR QOS with profile
// name = " + profile + " is inconsistent. Error = " + the rule ("DW QOS ..." for writers). The profile
// is the one named, else the default profile, else "(default)".
void CheckEndpointQos(const EngineDDSConfig& ddsConfig, mw::QosKind kind, const mw::XmlTree& qos,
                      const mw::DynamicTypePtr& type, const std::string& profileName);
