/*
 * Checks both Unicode converters on valid text, on unpaired surrogates and malformed byte
 * sequences (each replaced by the replacement character), and on a round trip.
 */
#include <gtest/gtest.h>

#include "core/convert/UnicodeConversions.h"

TEST(Utf16ToUtf8, ReplacesUnpairedSurrogates) {
    // A lead surrogate followed by a non-surrogate, a lone trail surrogate, and a lead surrogate
    // at the end each become one replacement sequence, and the neighbouring 'A' is kept.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {{char16_t(0xD83D), u'A'}, "\xEF\xBF\xBD" "A"},
        {{char16_t(0xDE00), u'A'}, "\xEF\xBF\xBD" "A"},
        {{u'A', char16_t(0xD83D)}, "A\xEF\xBF\xBD"},
        {u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
        {u"", ""},
    };
    for (const auto& [units, bytes] : cases) {
        EXPECT_EQ(Utf16ToUtf8(units), bytes);
    }
}

TEST(Utf8ToUtf16, ReplacesMalformedSequences) {
    const std::u16string R(1, char16_t(0xFFFD));
    // Truncated or stray bytes are replaced one byte at a time, so "\xE2\x82" yields two
    // replacements. A complete overlong or out-of-range sequence yields a single one.
    const std::pair<std::string, std::u16string> cases[] = {
        {"\xC0\x80", R},                       // overlong, both bytes used
        {"\xE2\x28\xA1", R + u"(" + R},        // broken sequence: only the lead byte used
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},  // pair
        {"\xED\xA0\x80", R},                   // encoded surrogate
        {"\xF4\x90\x80\x80", R},               // above U+10FFFF
        {"\xE0\x80\x80", R},                   // overlong three bytes
        {"\xF0\x80\x80\x80", R},               // overlong four bytes
        {"\x80", R},
        {"\xF8", R},
        {"\xE2\x82", R + R},  // too few bytes left
        {"h\xC3\xA9llo", u"h\u00E9llo"},
    };
    for (const auto& [bytes, units] : cases) {
        EXPECT_EQ(Utf8ToUtf16(bytes), units) << testing::PrintToString(bytes);
    }
}

TEST(UnicodeConversions, RoundTripEveryPlane) {
    // Holds one character of each UTF-8 length, from one to four bytes.
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
}
