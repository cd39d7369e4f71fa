#pragma once

// Key hashes of serialized samples, kept apart from the Fast DDS headers (whose CDR_BE/CDR_LE macros
// clash with our codec's names).

#include <array>
#include <cstdint>
#include <span>

#include "middleware/data/DynamicData.h"
#include "middleware/types/DynamicType.h"

namespace mw {

// The XTypes key hash of a serialized sample (encapsulation header included), from a decode bounded as
// every decode is. Wide characters are tried as 2-byte units first and, for a type that holds any, as
// Fast DDS 2.x's 4-byte units second. Throws CdrError when neither decodes.
std::array<std::uint8_t, 16> KeyHashOfSerialized(const DynamicTypePtr& type, std::span<const std::uint8_t> bytes);

// Sets the key members of `holder` (a sample of the reader's type, other members left as they are)
// from the serialized sample `keySource`, as a reader's key value for a sample without data. False,
// with nothing changed, when there is no key source or the type has no key.
bool FillKeyMembers(std::span<const std::uint8_t> keySource, std::uint8_t wideCharSize, DynamicData& holder);

}  // namespace mw
