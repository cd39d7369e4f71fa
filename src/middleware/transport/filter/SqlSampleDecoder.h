#pragma once

#include <cstdint>
#include <span>

#include "middleware/transport/filter/SqlFilter.h"

namespace mw {

// Decodes a serialized sample (encapsulation header included) with our codec and evaluates the
// filter on it. Kept apart from the middleware's headers, so that the codec's names meet none of theirs.
bool EvaluateSerialized(const SqlFilter& filter, std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize);

}  // namespace mw
