/*
 * Turns field value texts into typed values, throwing std::runtime_error that names the text and
 * the field on each refusal. Each value parser asks IsEmptyInput first, so an empty text logs a
 * debug record and yields zero, false or a null character. Integers go through an exact digit loop
 * and, for any other spelling such as '1e3' or '12.0', through a whole-text floating-point parse
 * whose result FitsInteger checks against the target range; floating types go straight to
 * std::from_chars.
 */
#include "core/convert/TextParsers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "core/log/EngineLog.h"

namespace {

// Example: Quoted("Invalid float", "x", "f") gives Invalid float 'x' for field 'f'.
std::string Quoted(const std::string& head, const std::string& text, const std::string& fieldName) {
    return head + " '" + text + "' for field '" + fieldName + "'.";
}

[[noreturn]] void Refuse(const std::string& message) { throw std::runtime_error(message); }

// Parses the whole text as a general-format floating-point number: no blanks, no plus sign, no hex.
// The refusals use the given noun ("integer", "float").
template <typename Floating>
Floating ParseWholeFloating(const std::string& text, const std::string& fieldName, const char* noun) {
    Floating value{};
    const char* const end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (status == std::errc::invalid_argument) {
        Refuse(Quoted(std::string("Invalid ") + noun, text, fieldName));
    }
    if (status == std::errc::result_out_of_range) {
        Refuse(Quoted(std::string("Out of range ") + noun, text, fieldName));
    }
    // Text after a number, as in '1.5abc', is refused rather than ignored.
    if (stop != end) {
        Refuse("Garbage after " + std::string(noun) + " in '" + text + "' for field '" + fieldName + "'.");
    }
    return value;
}

// True when the double lies in the integer type's range. The bounds are compared exactly: 2^digits
// is a power of two a double holds, while the largest 64-bit values are not.
template <typename Integer>
bool FitsInteger(double value) {
    // For uint8, 255 / 2 + 1 = 128 and the limit is 256; for int64 it is 2^63, reached without
    // overflowing. Comparing with max as well refuses a value like 255.5, which lies below 256.
    constexpr double limit = static_cast<double>(std::numeric_limits<Integer>::max() / 2 + 1) * 2.0;  // 2^digits
    constexpr double lowest = std::is_signed_v<Integer> ? -limit : 0.0;
    return value >= lowest && value < limit && value <= static_cast<double>(std::numeric_limits<Integer>::max());
}

template <typename Integer>
Integer ParseInteger(const std::string& text, const std::string& fieldName) {
    if (IsEmptyInput(text, fieldName)) {
        return 0;
    }
    using Magnitude = std::make_unsigned_t<Integer>;
    std::size_t position = 0;
    // Unsigned types leave '-' to the fallback: '-1' has no leading digit, parses as -1.0 and is
    // refused because the lowest bound is 0.
    const bool negative = std::is_signed_v<Integer> && text[0] == '-';
    if (negative) {
        position = 1;
    }
    // The negative side reaches one further than the positive one.
    const Magnitude limit = static_cast<Magnitude>(std::numeric_limits<Integer>::max()) + (negative ? 1 : 0);
    Magnitude magnitude = 0;
    bool overflow = false;
    const std::size_t firstDigit = position;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        const auto digit = static_cast<Magnitude>(text[position] - '0');
        // Checked before multiplying. For int16 with magnitude 3276, digit 8 gives (32767 - 8) /
        // 10 = 3275, so it overflows, while digit 7 gives 3276 and reaches 32767. Digits keep
        // being read after an overflow so position ends after them.
        if (overflow || magnitude > (limit - digit) / 10) {
            overflow = true;
        } else {
            magnitude = static_cast<Magnitude>(magnitude * 10 + digit);
        }
    }
    if (position > firstDigit) {
        // An overflowing digit run is refused even when other characters follow, so no fallback
        // parse is tried.
        if (overflow) {
            Refuse(Quoted("Out of range integer", text, fieldName));
        }
        if (position == text.size()) {
            // Negating in the unsigned type reaches the type's minimum without overflowing.
            return static_cast<Integer>(negative ? static_cast<Magnitude>(Magnitude{0} - magnitude) : magnitude);
        }
    }
    // Reached when the text has no leading digits or has more after them; from_chars accepts no
    // blanks or '+', so '+5' is refused as invalid.
    const double value = ParseWholeFloating<double>(text, fieldName, "integer");
    if (std::isnan(value) || !FitsInteger<Integer>(value)) {
        Refuse(Quoted("Out of range integer", text, fieldName));
    }
    // The cast truncates toward zero: '12.7' gives 12 and '-1.5' gives -1.
    return static_cast<Integer>(value);
}

}  // namespace

bool IsEmptyInput(const std::string& text, const std::string& fieldName) {
    if (!text.empty()) {
        return false;
    }
    VT_LOG(Velorin::debug, "Input is empty. Setting field '" + fieldName + "' to default value");
    return true;
}

bool ParseBool(const std::string& text, const std::string& fieldName) {
    if (IsEmptyInput(text, fieldName)) {
        return false;
    }
    const std::string upper = ToUpper(text, std::locale());
    // '1' and '0' are matched as written and the words in any case, so 'True' and 'fAlSe' are
    // accepted.
    if (text == "1" || upper == "TRUE") {
        return true;
    }
    if (text == "0" || upper == "FALSE") {
        return false;
    }
    Refuse("Erroneous value '" + text + "' provided for a boolean field '" + fieldName);
}

std::uint8_t ParseUInt8(const std::string& text, const std::string& fieldName) {
    return ParseInteger<std::uint8_t>(text, fieldName);
}
std::int16_t ParseInt16(const std::string& text, const std::string& fieldName) {
    return ParseInteger<std::int16_t>(text, fieldName);
}
std::uint16_t ParseUInt16(const std::string& text, const std::string& fieldName) {
    return ParseInteger<std::uint16_t>(text, fieldName);
}
std::int32_t ParseInt32(const std::string& text, const std::string& fieldName) {
    return ParseInteger<std::int32_t>(text, fieldName);
}
std::uint32_t ParseUInt32(const std::string& text, const std::string& fieldName) {
    return ParseInteger<std::uint32_t>(text, fieldName);
}
std::int64_t ParseInt64(const std::string& text, const std::string& fieldName) {
    return ParseInteger<std::int64_t>(text, fieldName);
}
std::uint64_t ParseUInt64(const std::string& text, const std::string& fieldName) {
    return ParseInteger<std::uint64_t>(text, fieldName);
}

float ParseFloat(const std::string& text, const std::string& fieldName) {
    // Parsing straight as float means one rounding, and a text like '1e39' beyond float's range is
    // refused.
    return IsEmptyInput(text, fieldName) ? 0.0f : ParseWholeFloating<float>(text, fieldName, "float");
}

double ParseDouble(const std::string& text, const std::string& fieldName) {
    return IsEmptyInput(text, fieldName) ? 0.0 : ParseWholeFloating<double>(text, fieldName, "float");
}

long double ParseLongDouble(const std::string& text, const std::string& fieldName) {
    return IsEmptyInput(text, fieldName) ? 0.0L : ParseWholeFloating<long double>(text, fieldName, "float");
}

char ParseChar(const std::string& text, const std::string& fieldName) {
    if (IsEmptyInput(text, fieldName)) {
        return '\0';
    }
    // One byte exactly, so a character taking several UTF-8 bytes is refused.
    if (text.size() != 1) {
        Refuse("Out of range value '" + text + "' for field '" + fieldName + "': must be exactly one character.");
    }
    return text[0];
}

std::string ToUpper(const std::string& text, const std::locale& locale) {
    std::string upper = text;
    std::use_facet<std::ctype<char>>(locale).toupper(upper.data(), upper.data() + upper.size());
    return upper;
}
