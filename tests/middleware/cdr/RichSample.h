#pragma once

// A type that holds every construct the codec knows, and a sample with non-default values in all of it.

#include "middleware/data/DynamicData.h"

namespace vt_test {

// The top-level structure has the given extensibility; nested types mix all three.
mw::DynamicTypePtr RichType(mw::Extensibility top);
mw::DynamicData RichSample(const mw::DynamicTypePtr& type);

}  // namespace vt_test
