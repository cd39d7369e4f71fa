#include "dissection/GeneralFloatText.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

bool BinaryFractionOf(double value, BinaryFraction& out) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    // Zero, subnormal numbers, and from 2^63 on (infinities and NaN included).
    if (biased == 0 || biased >= 1023 + 63) return false;
    const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int exponent = biased - 1075;
    out.negative = (bits >> 63) != 0;
    if (exponent >= 0) {
        out.odd = mantissa << exponent;
        out.fractionBits = 0;
        return true;
    }
    const int zeros = std::countr_zero(mantissa);
    if (zeros >= -exponent) {
        out.odd = mantissa >> -exponent;
        out.fractionBits = 0;
    } else {
        out.odd = mantissa >> zeros;
        out.fractionBits = -exponent - zeros;
    }
    return true;
}

bool ExactDecimalOf(double value, ExactDecimal& out) {
    constexpr std::uint64_t kDigitsBound = 1000000000000000000ull;  // 10^18
    if (!(std::fabs(value) < 1e18)) return false;
    BinaryFraction binary;
    if (!BinaryFractionOf(value, binary) || binary.fractionBits > kMaxExactFractionBits) return false;
    // value = odd * 5^f / 10^f, whose last digit is odd when f > 0: no trailing zero past the point.
    // The digits must stay below 10^18.
    const int fraction = binary.fractionBits;
    if (binary.odd > (kDigitsBound - 1) / kPowersOf5[fraction]) return false;
    const std::uint64_t digits = binary.odd * kPowersOf5[fraction];
    out.count = static_cast<int>(std::to_chars(out.digits, out.digits + sizeof out.digits, digits).ptr - out.digits);
    out.decimals = fraction;
    out.negative = binary.negative;
    return true;
}

char* FixedDecimalChars(const ExactDecimal& decimal, char* out) {
    const char* text = decimal.digits;
    const int count = decimal.count;
    const int decimals = decimal.decimals;
    char* p = out;
    if (decimal.negative) *p++ = '-';
    if (decimals == 0) {
        std::memcpy(p, text, static_cast<std::size_t>(count));
        return p + count;
    }
    if (decimals >= count) {
        *p++ = '0';
        *p++ = '.';
        for (int i = count; i < decimals; ++i) *p++ = '0';
        std::memcpy(p, text, static_cast<std::size_t>(count));
        return p + count;
    }
    const int whole = count - decimals;
    std::memcpy(p, text, static_cast<std::size_t>(whole));
    p += whole;
    *p++ = '.';
    std::memcpy(p, text + whole, static_cast<std::size_t>(decimals));
    return p + decimals;
}

namespace {

// When the exact digits are at most `precision` significant ones and fixed notation applies (decimal
// exponent from -4 to precision - 1), general notation prints exactly them: no rounding search.
char* ShortGeneralChars(double value, int precision, char* out) {
    if (value == 0) {
        if (std::signbit(value)) {
            std::memcpy(out, "-0", 2);
            return out + 2;
        }
        *out = '0';
        return out + 1;
    }
    ExactDecimal decimal;
    if (!ExactDecimalOf(value, decimal)) return nullptr;
    // With a fraction every digit is significant (no leading zero, no trailing zero past the point);
    // a whole number fits when its exponent does. The decimal exponent is that of the first digit.
    const int exponent = decimal.count - 1 - decimal.decimals;
    if (decimal.count > precision || exponent < -4 || exponent >= precision) return nullptr;
    return FixedDecimalChars(decimal, out);
}

}  // namespace

std::string_view GeneralFloatText(double value, int precision, char (&buffer)[32]) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isfinite(value)) {
        if (char* end = ShortGeneralChars(value, precision, buffer))
            return {buffer, static_cast<std::size_t>(end - buffer)};
    }
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return {buffer, static_cast<std::size_t>(r.ptr - buffer)};
}
