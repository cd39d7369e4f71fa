/*
 * Tests string splitting on a delimiter of any length, and the check for plain signed decimal
 * text.
 */
#include <gtest/gtest.h>

#include "core/convert/TextConversions.h"

using Parts = std::vector<std::string>;

TEST(SplitString, KeepsEmptyParts) {
    // In every case n non-overlapping delimiter matches give n+1 parts, empty ones kept, so "aaa"
    // split on "aa" gives "" and "a".
    const std::tuple<std::string, std::string, Parts> cases[] = {
        {"a::b::::c", "::", {"a", "b", "", "c"}},
        {"", ";", {""}},
        {"a;", ";", {"a", ""}},
        {"a", ";", {"a"}},
        {";;", ";", {"", "", ""}},
        {"aaa", "aa", {"", "a"}},
    };
    for (const auto& [text, delimiter, parts] : cases) {
        EXPECT_EQ(SplitString(text, delimiter), parts) << text;
    }
}

TEST(IsNumericString, AcceptsPlainDecimalsOnly) {
    for (const char* numeric : {"+1", "-2.5", ".5", "7.", "-.", "5", "0012", "+.1"}) {
        EXPECT_TRUE(IsNumericString(numeric)) << numeric;
    }
    // A sign or dot alone is refused, although "-." passes; exponents, spaces, hex and non-ASCII
    // digits are not numeric.
    for (const char* other : {"", "-", "+", ".", "1.2.3", "1 2", " 1", "1e5", "+-1", "0x1", "\xD9\xA3"}) {
        EXPECT_FALSE(IsNumericString(other)) << other;
    }
}
