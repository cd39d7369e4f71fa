#pragma once

// A field map turns into a JSON document whose arrays reach the highest index given, gaps filled with
// nulls: one entry with a large index would allocate millions of elements before injection refuses
// the first null. This check runs on the map itself, before the document exists.

#include <map>
#include <string>

#include "middleware/types/DynamicType.h"

namespace injection {

// Refuses a collection that the map gives with a gap (an element below its highest index given by no
// key), which injection would refuse as a missing element only after the document had allocated every
// element up to that index: with the bound or dimension that the highest index exceeds, else with the
// first missing element. A map that gives every element up to its highest index allocates no more than
// it holds and passes; injection then refuses an element beyond a bound with its own text. Keys outside
// "SampleData", and steps the type does not have, are left to the injection, which reports them.
void CheckFieldMapIndexes(const std::map<std::string, std::string>& fields, const mw::DynamicType& type);

}  // namespace injection
