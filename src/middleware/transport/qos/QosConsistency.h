#pragma once

// The rules a reader's or writer's QoS keeps before an entity is made of it: DDS's own consistency
// rules, which Cyclone DDS refuses with no reason its caller could read, and the durability kinds no
// service here backs. `keyed` says whether the topic's type has a key: resource limits are weighed
// against instances only then.
//
// Each raises QosMappingError naming the first rule broken, with the values that break it.

#include <dds/dds.h>

namespace mw {

void CheckConsistent(const dds_qos_t* qos, bool keyed);

}  // namespace mw
