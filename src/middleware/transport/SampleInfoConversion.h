#pragma once

#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include "middleware/sample/SampleInfo.h"

namespace mw {

// Our sample information from Fast DDS's. Fast DDS has no reception sequence number (the reader
// numbers what it takes), no virtual or original publication identity beyond the writer's own (taken
// as the writer's GUID and sequence number), and no related subscription (left unknown, all zeros);
// the related GUIDs come from the related sample identity (all zeros when unknown).
SampleInfo FromFastDds(const eprosima::fastdds::dds::SampleInfo& info);

// The wall clock as a timestamp, for sample information the engine makes itself.
Time Now();

}  // namespace mw
