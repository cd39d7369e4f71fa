/*
 * Tests a 32-bit form of stol. Accepted inputs check both the value and the count of characters
 * consumed. Refusals must match std::stol's exception kinds and messages exactly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/convert/Stol32.h"

using testing::StrEq;
using testing::ThrowsMessage;

TEST(Stol32, ReadsTheLeadingNumber) {
    // The count includes leading spaces and stops at the first non-digit, so "  -17xyz" uses 5
    // characters: two spaces plus "-17".
    const std::tuple<std::string, std::int32_t, std::size_t> cases[] = {
        {"42", 42, 2},          {"  -17xyz", -17, 5},        {"+5", 5, 2},
        {"2147483647", 2147483647, 10}, {"-2147483648", -2147483647 - 1, 11}, {"007", 7, 3},
    };
    for (const auto& [text, value, used] : cases) {
        std::size_t position = 0;
        EXPECT_EQ(Stol32(text, &position), value) << text;
        EXPECT_EQ(position, used) << text;
    }
}

TEST(Stol32, RefusesWithTheStolMessages) {
    // Values just outside the 32-bit range, or far beyond any integer, are out_of_range rather
    // than invalid.
    for (const char* text : {"2147483648", "-2147483649", "99999999999999999999999"}) {
        EXPECT_THAT([&] { Stol32(text); }, ThrowsMessage<std::out_of_range>(StrEq("stol argument out of range")))
            << text;
    }
    for (const char* text : {"abc", "", "-", " ", "x12"}) {
        EXPECT_THAT([&] { Stol32(text); }, ThrowsMessage<std::invalid_argument>(StrEq("invalid stol argument")))
            << text;
    }
}
