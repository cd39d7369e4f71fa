#pragma once

// Byte sizes are stored in 32 bits; sums are made in 64 bits and saturate, so that unbounded
// members (each counted as 2147483647) can never wrap a total.

#include <algorithm>
#include <cstdint>

inline constexpr std::int32_t kMaxSize32 = 2147483647;

inline std::int32_t SaturateSize(std::int64_t size) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, kMaxSize32));
}
