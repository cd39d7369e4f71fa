#include "dissection/GeneralFloatText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Most recorded values are whole or short binary fractions (halves, quarters, eighths...). Their
// exact decimal expansion is short; when it has at most `precision` significant digits and fixed
// notation applies (decimal exponent from -4 to precision - 1), general notation prints exactly that
// expansion without trailing zeros, so no rounding search is needed. Other values: nullptr.
char* ShortBinaryFraction(double value, int precision, char* out) {
    constexpr int kMaxFractionBits = 12;
    static constexpr double kPowersOf5[kMaxFractionBits + 1] = {1,       5,        25,        125,       625,
                                                                 3125,    15625,    78125,     390625,    1953125,
                                                                 9765625, 48828125, 244140625};
    if (std::fabs(value) >= 1e18) return nullptr;
    double scaled = value;
    int bits = 0;
    while (scaled != std::trunc(scaled)) {
        if (++bits > kMaxFractionBits) return nullptr;
        scaled *= 2;  // exact: below 2^72, far from overflow
    }
    // The decimal digits below must fit in 64 bits.
    if (std::fabs(scaled) * kPowersOf5[bits] >= 1e18) return nullptr;
    if (value == 0) {
        if (std::signbit(value)) {
            std::memcpy(out, "-0", 2);
            return out + 2;
        }
        *out = '0';
        return out + 1;
    }
    // value = digits / 10^bits exactly, with digits = |scaled| * 5^bits.
    std::uint64_t digits = static_cast<std::uint64_t>(std::fabs(scaled));
    for (int i = 0; i < bits; ++i) digits *= 5;
    int decimals = bits;
    while (decimals > 0 && digits % 10 == 0) {
        digits /= 10;
        --decimals;
    }
    char text[24];
    const int count = static_cast<int>(std::to_chars(text, text + sizeof text, digits).ptr - text);
    // With a fraction every digit is significant (no leading zero, no trailing zero past the point);
    // a whole number fits when its exponent does. The decimal exponent is that of the first digit.
    const int exponent = count - 1 - decimals;
    if (count > precision || exponent < -4 || exponent >= precision)
        return nullptr;
    char* p = out;
    if (value < 0) *p++ = '-';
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

}  // namespace

std::string_view GeneralFloatText(double value, int precision, char (&buffer)[32]) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isfinite(value)) {
        if (char* end = ShortBinaryFraction(value, precision, buffer))
            return {buffer, static_cast<std::size_t>(end - buffer)};
    }
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return {buffer, static_cast<std::size_t>(r.ptr - buffer)};
}
