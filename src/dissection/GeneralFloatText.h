#pragma once

// Texts of floating numbers made without a digit search where the value allows it.

#include <cstdint>
#include <string_view>

// The MAP text of a floating number: general notation with the given significant digits (printf's
// %.<precision>g), "nan" and "inf" with their sign.
std::string_view GeneralFloatText(double value, int precision, char (&buffer)[32]);

// A nonzero normal number below 2^63 read from its bits: value = ±odd / 2^fractionBits, where odd
// is odd unless fractionBits is 0 (a whole number). False for other values.
struct BinaryFraction {
    std::uint64_t odd;
    int fractionBits;
    bool negative;
};
bool BinaryFractionOf(double value, BinaryFraction& out);

// 5^n for n up to the finest fraction written exactly (2^-12).
inline constexpr int kMaxExactFractionBits = 12;
inline constexpr std::uint64_t kPowersOf5[kMaxExactFractionBits + 1] = {
    1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625, 48828125, 244140625};

// The exact decimal digits of a nonzero whole number or short binary fraction (halves, quarters,
// eighths... up to 2^-12) below 10^18: value = ±digits / 10^decimals, without trailing zeros past
// the point. Most recorded values are of this kind. False for other values.
struct ExactDecimal {
    char digits[24];
    int count;
    int decimals;
    bool negative;
};
bool ExactDecimalOf(double value, ExactDecimal& out);

// Writes the exact decimal in fixed notation (at least 24 bytes of room); answers the end.
char* FixedDecimalChars(const ExactDecimal& decimal, char* out);
