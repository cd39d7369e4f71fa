#pragma once

// float128 values are kept as their IEEE binary128 bytes, so nothing is lost between decoding and
// encoding; reading one converts it to the widest native floating type.

#include <array>

namespace mw {

// An IEEE binary128 value as its 16 bytes, least significant first.
struct Float128Bits {
    std::array<unsigned char, 16> bytes{};
    bool operator==(const Float128Bits&) const = default;
};

long double Float128ToLongDouble(const Float128Bits& bits);
Float128Bits LongDoubleToFloat128(long double value);

}  // namespace mw
