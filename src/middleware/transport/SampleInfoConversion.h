#pragma once

#include "middleware/sample/SampleInfo.h"

namespace mw {

struct PendingSample;

// Our sample information from Cyclone DDS's and what the reader's history knows of the sample's origin.
// The instance handle is the instance's key hash (invalid for a type without key), the publication
// handle the writer's GUID; the writer's GUID and sequence number stand for the virtual and original
// publication identity; there is no related sample or subscription (all zeros); the reception sequence
// number is the reader's to give. A sample of an instance that lost its writers, which no message
// brought, gets the current time as its reception time.
SampleInfo FromCyclone(const PendingSample& sample, bool keyed);

// The wall clock as a timestamp, for sample information the engine makes itself.
Time Now();

}  // namespace mw
