#pragma once

#include <string>

#include "middleware/provider/DdsDefinitions.h"
#include "middleware/provider/XmlTree.h"

class EngineDDSConfig;

// The QoS of a reader or writer the engine adds at run time: the named profile's ("library::profile"),
// else what the default profile gives the topic, else the defaults. A named profile that cannot be
// used raises "No DR QOS with profile name = ..." (readers) or "No DW QOS ..." (writers).
mw::XmlTree EndpointQos(const EngineDDSConfig& ddsConfig, mw::QosKind kind, const std::string& topicName,
                        const std::string& profileName);
