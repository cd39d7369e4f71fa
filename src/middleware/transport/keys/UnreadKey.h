#pragma once

// Key-only data whose key is longer than the transport reassembles (KeyFragments::kMaxKeyBytes) goes
// on to Fast DDS as fragments of data, which it reassembles as it does a large sample: of key-only
// fragments Fast DDS 2.9 keeps no byte, takes the first for the whole sample and files it by whatever
// its buffer held. The representation id in front of such a key is marked, so that no decode takes the
// key for a sample while its key hash is still read from it (see KeyHashOfSerialized).

#include <cstdint>
#include <span>

namespace mw {

// Set in the high byte of the representation id, which is zero in every CDR encapsulation.
inline constexpr std::uint8_t kUnreadKeyMark = 0x80;

inline bool IsUnreadKey(std::span<const std::uint8_t> serialized)
{
    return serialized.size() >= 4 && serialized[0] == kUnreadKeyMark;
}

}  // namespace mw
