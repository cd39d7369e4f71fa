#pragma once

#include "middleware/types/DynamicType.h"

namespace mw {

// Whether two type descriptions are the same definition: names, kinds, members, labels, bounds and
// every nested type compared structurally.
bool SameType(const DynamicTypePtr& a, const DynamicTypePtr& b);

}  // namespace mw
