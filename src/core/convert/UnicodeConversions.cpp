/*
 * Converts between UTF-16 and UTF-8, putting U+FFFD in place of each malformed unit or sequence
 * instead of failing. Both directions decode to a code point and write it out through AppendUtf8
 * or AppendUtf16; SequenceOf gives the UTF-8 decoder the length a lead byte announces and the
 * smallest code point that length may hold.
 */
#include "core/convert/UnicodeConversions.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Byte count by range: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t codePoint) {
    const auto byte = [&out](std::uint32_t value) { out += static_cast<char>(static_cast<unsigned char>(value)); };
    if (codePoint < 0x80) {
        byte(codePoint);
    } else if (codePoint < 0x800) {
        byte(0xC0 | (codePoint >> 6));
        byte(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        byte(0xE0 | (codePoint >> 12));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    } else {
        byte(0xF0 | (codePoint >> 18));
        byte(0x80 | ((codePoint >> 12) & 0x3F));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    }
}

// U+1F600 minus 0x10000 is 0xF600; its top ten bits, 0x3D, give 0xD83D and its low ten bits,
// 0x200, give 0xDE00.
void AppendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    } else {
        out += static_cast<char16_t>(codePoint);
    }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length a lead byte announces, with the smallest code point that length may carry.
struct Sequence {
    std::size_t length;
    char32_t lowest;
    char32_t leadBits;
};

// Continuation bytes 0x80 to 0xBF and bytes above 0xF7 lead nothing; overlong forms from 0xC0,
// 0xC1 or 0xE0 and code points above 0x10FFFF are refused later by the decoder's checks.
bool SequenceOf(unsigned char lead, Sequence& sequence) {
    if (lead >= 0xC0 && lead <= 0xDF) {
        sequence = {2, 0x80, static_cast<char32_t>(lead & 0x1F)};
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        sequence = {3, 0x800, static_cast<char32_t>(lead & 0x0F)};
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        sequence = {4, 0x10000, static_cast<char32_t>(lead & 0x07)};
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // A high surrogate joins only a low one right after it; any surrogate left alone becomes
        // U+FFFD.
        if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            AppendUtf8(out, 0x10000 + (static_cast<char32_t>(unit) - 0xD800) * 0x400 + (units[i + 1] - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        Sequence sequence{};
        // A lead byte without room for its sequence, or any invalid lead, is replaced and only one
        // byte skipped, so the bytes after it are decoded afresh.
        bool complete = SequenceOf(lead, sequence) && i + sequence.length <= text.size();
        char32_t codePoint = sequence.leadBits;
        for (std::size_t k = 1; complete && k < sequence.length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            complete = (next & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (!complete) {
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        // A sequence that decodes completely but is overlong, above 0x10FFFF or a surrogate, such
        // as C0 80 giving 0 below its lowest 0x80, is replaced as a whole with one U+FFFD.
        const bool valid = codePoint >= sequence.lowest && codePoint <= 0x10FFFF &&
                           !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
        AppendUtf16(out, valid ? codePoint : kReplacement);
        i += sequence.length;
    }
    return out;
}
