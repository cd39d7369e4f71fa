#pragma once

// A field map turns into a JSON document whose arrays reach the highest index given, gaps filled with
// nulls: one entry with a large index would allocate millions of elements before injection refuses
// the first null. This check runs on the map itself, before the document exists.

#include <map>
#include <string>

#include "middleware/types/DynamicType.h"

namespace injection {

// Refuses the first index that the type cannot hold: beyond a sequence's bound or an array's dimension
// (its element count when one index addresses an N-dimensional array in row-major order), or an index
// that leaves a gap in its collection (an element before it is given by no key, and injection refuses
// a missing element). Keys outside "SampleData", and steps the type does not have, are left to the
// injection, which reports them.
void CheckFieldMapIndexes(const std::map<std::string, std::string>& fields, const mw::DynamicType& type);

}  // namespace injection
