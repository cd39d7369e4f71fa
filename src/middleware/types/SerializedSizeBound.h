#pragma once

// The most bytes a sample of a type can take serialized, encapsulation header included, whatever the
// encoding (XCDR1 or XCDR2, plain or parameter lists) and the peer's width of wide characters. Used to
// refuse a claimed sample size no sample of the type can have, so it is an upper bound with room to
// spare, never a guess below the real size.

#include <cstdint>
#include <optional>

#include "middleware/types/DynamicType.h"

namespace mw {

// Nullopt when a sample of the type can be of any size: an unbounded string or sequence anywhere in it,
// or an appendable or mutable type, whose writer may hold members this side does not know.
std::optional<std::uint64_t> MaxSerializedSize(const DynamicTypePtr& type);

}  // namespace mw
