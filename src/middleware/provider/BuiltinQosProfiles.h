#pragma once

#include <string>
#include <vector>

namespace mw {

// Full names ("BuiltinQosLib::Generic.BestEffort", ...) of the middleware's 42 built-in QoS profiles.
// Any document may name them as a base; they carry no policies of their own here.
const std::vector<std::string>& BuiltinQosProfileNames();

}  // namespace mw
