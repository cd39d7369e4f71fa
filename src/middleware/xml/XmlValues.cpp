/*
 * Turns attribute texts into typed values: signed integers in decimal or 0x hexadecimal, XML
 * booleans, a range check of an integer against a type kind, and the code point of one UTF-8
 * character. Each parser returns nullopt for text it cannot use in full, and none of them throws.
 */
#include "middleware/xml/XmlValues.h"

#include <charconv>
#include <limits>

namespace mw {

// The sign comes off first, then a 0x prefix. The rest is parsed as unsigned, so the magnitude of
// INT64_MIN still fits, and the sign is applied at the end.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // Needs more than two characters, so "0x" alone keeps its prefix and then fails when
    // from_chars stops at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Rejects an empty remainder ("" or "-") and a second sign, such as "+-5" or "0x+1".
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // "-9223372036854775808" gives a magnitude of kMax + 1, which maps straight to INT64_MIN
        // because negating it as an int64 would overflow.
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<bool> ParseXmlBoolean(std::string_view text) {
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return std::nullopt;
}

// Ranges are inclusive. ENUMERATION uses the int32 range, UINT64 accepts any non-negative value,
// and a kind not listed here never fits.
bool FitsKind(std::int64_t value, TypeKind kind) {
    auto within = [value](std::int64_t low, std::int64_t high) { return value >= low && value <= high; };
    switch (kind) {
        case TypeKind::BOOLEAN:
            return within(0, 1);
        case TypeKind::BYTE:
        case TypeKind::CHAR8:
            return within(0, 255);
        case TypeKind::INT16:
            return within(-32768, 32767);
        case TypeKind::UINT16:
        case TypeKind::CHAR16:
            return within(0, 65535);
        case TypeKind::INT32:
        case TypeKind::ENUMERATION:
            return within(-2147483648LL, 2147483647LL);
        case TypeKind::UINT32:
            return within(0, 4294967295LL);
        case TypeKind::INT64:
            return true;
        case TypeKind::UINT64:
            return value >= 0;
        default:
            return false;
    }
}

std::optional<std::uint32_t> SingleCharacter(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A continuation byte or 0xF8 and above gives 0 and is rejected.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || text.size() != length) return std::nullopt;
    // 0x7F >> length keeps the lead byte's payload bits (0x1F, 0x0F or 0x07). For example, the
    // bytes C3 A9 give 0x03 and then (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        // Each following byte must have the form 10xxxxxx.
        if ((next & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (next & 0x3Fu);
    }
    return code;
}

}  // namespace mw
