#pragma once

// The order in which taken samples are handed on: as they arrived, not instance by instance as Fast
// DDS hands keyed samples over, and each writer's samples in the writer's own order. A reliable reader
// holds a sample back until every earlier one of its writer has come, so a sample counts as arriving
// when the latest of its writer's samples up to it did: a retransmitted sample that fills a gap comes
// before the later samples it held back, though they were received first.

#include <vector>

#include "middleware/transport/ReceivedSample.h"

namespace mw {

void PutInArrivalOrder(std::vector<ReceivedSample>& samples);

}  // namespace mw
