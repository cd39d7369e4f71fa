/*
 * Validates and repairs UTF-8 with one sequence checker. ASCII bytes pass alone. A lead byte sets
 * the sequence length and the allowed range of the second byte, which keeps out overlong forms,
 * surrogates and values above U+10FFFF.
 */
#include "dissection/Utf8Text.h"

#include <algorithm>

namespace {

// Length of the valid UTF-8 sequence at i, or 0.
std::size_t ValidSequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t n;
    // The second byte's range depends on the lead byte. For example, E0 needs A0 to BF, so the
    // overlong E0 80 80 is rejected. Later continuation bytes always need 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = ValidSequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void MakeValidUtf8(std::string& text) {
    // Text that is all ASCII returns early without a copy.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        if (const std::size_t n = ValidSequenceLength(text, i)) {
            out.append(text, i, n);
            i += n;
        } else {
            // Each invalid byte becomes one replacement character, and the scan resumes at the
            // next byte. For example, C3 28 becomes EF BF BD followed by 28.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    text = std::move(out);
}
