#pragma once

// The rules a reader's or writer's QoS keeps before an entity is made of it: DDS's own consistency
// rules, which Fast DDS 2.9 does not all enforce (it takes a KEEP_LAST depth below 1 and crashes on
// the first sample, and quietly keeps fewer samples than a history deeper than its limits asks for),
// and the ones it refuses with no reason its caller could read. `keyed` says whether the topic's
// type has a key: Fast DDS weighs resource limits against instances only then.
//
// Each raises QosMappingError naming the first rule broken, with the values that break it.

#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>

namespace mw {

void CheckConsistent(const eprosima::fastdds::dds::DataReaderQos& qos, bool keyed);
void CheckConsistent(const eprosima::fastdds::dds::DataWriterQos& qos, bool keyed);

}  // namespace mw
