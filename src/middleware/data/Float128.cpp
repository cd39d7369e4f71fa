/*
 * Converts between the 16 bytes of an IEEE binary128 value and long double. With the compiler's
 * __float128 it copies the bytes into one and casts; otherwise it needs a long double that is
 * already binary128 and copies the bytes straight across. Any other platform fails to build.
 */
#include "middleware/data/Float128.h"

#include <cfloat>
#include <cstring>

namespace mw {

#if defined(__SIZEOF_FLOAT128__)
__extension__ using Quad = __float128;
static_assert(sizeof(Quad) == 16);

long double Float128ToLongDouble(const Float128Bits& bits) {
    Quad q;
    std::memcpy(&q, bits.bytes.data(), 16);
    // The cast rounds whenever long double has fewer than 113 mantissa bits.
    return static_cast<long double>(q);
}

Float128Bits LongDoubleToFloat128(long double value) {
    const Quad q = static_cast<Quad>(value);
    Float128Bits bits;
    std::memcpy(bits.bytes.data(), &q, 16);
    return bits;
}
#elif LDBL_MANT_DIG == 113
long double Float128ToLongDouble(const Float128Bits& bits) {
    long double v;
    std::memcpy(&v, bits.bytes.data(), 16);
    return v;
}

Float128Bits LongDoubleToFloat128(long double value) {
    Float128Bits bits;
    std::memcpy(bits.bytes.data(), &value, 16);
    return bits;
}
#else
#error "no binary128 support on this platform"
#endif

}  // namespace mw
