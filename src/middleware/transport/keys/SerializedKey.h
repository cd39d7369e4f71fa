#pragma once

// Keys of serialized samples: their key hashes, and their key members alone.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "middleware/data/DynamicData.h"
#include "middleware/types/DynamicType.h"

namespace mw {

// Whether samples of the type have a key: a structure with key members, aliases resolved.
inline bool HasKey(const DynamicTypePtr& type)
{
    if (!type) return false;
    const auto resolved = type->Resolved();
    return resolved->Kind() == TypeKind::STRUCTURE && resolved->IsKeyed();
}

// The XTypes key hash of a serialized sample (encapsulation header included), from a decode bounded as
// every decode is. Wide characters are tried as 2-byte units first and, for a type that holds any, as
// Fast DDS 2.x's 4-byte units second. Throws CdrError when neither decodes.
std::array<std::uint8_t, 16> KeyHashOfSerialized(const DynamicTypePtr& type, std::span<const std::uint8_t> bytes);

// Sets the key members of `holder` (a sample of the reader's type, other members left as they are, the
// non-key members of a structure in the key included) from `keySource`, a key source of that type, as a
// reader's key value for a sample without data. False, with nothing changed, when there is no key
// source or the type has no key.
bool FillKeyMembers(std::span<const std::uint8_t> keySource, std::uint8_t wideCharSize, DynamicData& holder);

// A sample of the type whose key members hold the key of a serialized key (a writer's key-only
// data: encapsulation header, then the key members alone), its other members at their defaults.
// Throws CdrError when the bytes are no key of the type.
DynamicData SampleOfSerializedKey(const DynamicTypePtr& type, std::span<const std::uint8_t> serializedKey,
                                  std::uint8_t wideCharSize);
// The same from a key hash, where the type's key always fits the hash (which then is the key itself);
// nullopt when the hash of the type is a digest, or the type has no key.
std::optional<DynamicData> SampleOfKeyHash(const DynamicTypePtr& type, const std::array<std::uint8_t, 16>& hash);

// A key source (see FillKeyMembers): the key members of `sample` alone, serialized as a writer's
// serialized key is (encapsulation header, then the key members). Empty for a type without key.
std::vector<std::uint8_t> KeySourceOf(const DynamicData& sample, std::uint8_t wideCharSize);
// The same from a serialized sample; throws CdrError when the bytes are no sample of the type.
std::vector<std::uint8_t> KeySourceOfSerialized(const DynamicTypePtr& type, std::span<const std::uint8_t> serialized,
                                                std::uint8_t wideCharSize);

}  // namespace mw
