#include "dissection/GeneralFloatText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

bool ExactDecimalOf(double value, ExactDecimal& out) {
    constexpr int kMaxFractionBits = 12;
    static constexpr double kPowersOf5[kMaxFractionBits + 1] = {1,       5,        25,        125,       625,
                                                                 3125,    15625,    78125,     390625,    1953125,
                                                                 9765625, 48828125, 244140625};
    if (value == 0 || !(std::fabs(value) < 1e18)) return false;
    double scaled = value;
    int bits = 0;
    while (scaled != std::trunc(scaled)) {
        if (++bits > kMaxFractionBits) return false;
        scaled *= 2;  // exact: below 2^72, far from overflow
    }
    // The decimal digits below must fit in 64 bits.
    if (std::fabs(scaled) * kPowersOf5[bits] >= 1e18) return false;
    // value = digits / 10^bits exactly, with digits = |scaled| * 5^bits.
    std::uint64_t digits = static_cast<std::uint64_t>(std::fabs(scaled));
    for (int i = 0; i < bits; ++i) digits *= 5;
    int decimals = bits;
    while (decimals > 0 && digits % 10 == 0) {
        digits /= 10;
        --decimals;
    }
    out.count = static_cast<int>(std::to_chars(out.digits, out.digits + sizeof out.digits, digits).ptr - out.digits);
    out.decimals = decimals;
    out.negative = value < 0;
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
