/*
 * Table-driven tests for the parsers that turn text into integers, floats, booleans and
 * characters. Each row pairs an input with either its expected value or the exact runtime_error
 * message it must raise. Refused builds that message from a kind, the text and the field name "f",
 * and Check runs every row through one parser under that same name. The integer rows show exponent
 * and fractional forms being read and truncated toward zero, with values past the type's limits
 * refused.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/convert/TextParsers.h"

using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// One row: the text, and either the value it gives or the message it is refused with.
template <typename T>
struct Row {
    std::string text;
    // Set only for rows that must parse; an empty optional marks a row that must be refused with
    // message.
    std::optional<T> value;
    std::string message;
};

template <typename T>
Row<T> Gives(std::string text, T value) {
    return {std::move(text), value, ""};
}

template <typename T>
Row<T> Refused(std::string text, const std::string& kind) {
    // Must match the field name Check passes, since it is built into every expected message.
    const std::string field = "f";
    std::string message;
    // The two garbage kinds select fixed prefixes; any other kind, such as kInvalid or "Out of
    // range float", opens the message as it stands.
    if (kind == "garbage") {
        message = "Garbage after integer in '" + text + "' for field '" + field + "'.";
    } else if (kind == "float garbage") {
        message = "Garbage after float in '" + text + "' for field '" + field + "'.";
    } else {
        message = kind + " '" + text + "' for field '" + field + "'.";
    }
    return {std::move(text), std::nullopt, message};
}

template <typename T>
void Check(const std::function<T(const std::string&, const std::string&)>& parse, const std::vector<Row<T>>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE("text: " + row.text);
        // A row with a value must parse to exactly that value; any other row must raise
        // runtime_error with exactly its message.
        if (row.value) {
            EXPECT_EQ(parse(row.text, "f"), *row.value);
        } else {
            EXPECT_THAT([&] { parse(row.text, "f"); }, ThrowsMessage<std::runtime_error>(StrEq(row.message)));
        }
    }
}

const std::string kInvalid = "Invalid integer";
const std::string kRange = "Out of range integer";

}  // namespace

TEST(ParseInteger, UInt8) {
    // Empty text gives 0 and "-0" gives 0, but "-5" and "255.5" are out of range; "300abc" reports
    // range, not garbage.
    Check<std::uint8_t>(ParseUInt8, {
        Gives<std::uint8_t>("255", 255), Gives<std::uint8_t>("", 0), Gives<std::uint8_t>("12.9", 12),
        Gives<std::uint8_t>("1e2", 100), Gives<std::uint8_t>("-0", 0), Gives<std::uint8_t>("007", 7),
        Refused<std::uint8_t>("256", kRange), Refused<std::uint8_t>("300abc", kRange),
        Refused<std::uint8_t>("25x", "garbage"), Refused<std::uint8_t>("0x1F", "garbage"),
        Refused<std::uint8_t>("-5", kRange), Refused<std::uint8_t>("255.5", kRange),
    });
}

TEST(ParseInteger, Int16) {
    // A lone "-", a leading "+" or a leading space is invalid, while a trailing space counts as
    // garbage.
    Check<std::int16_t>(ParseInt16, {
        Gives<std::int16_t>("-32768", -32768), Gives<std::int16_t>("32767", 32767), Gives<std::int16_t>("-12.9", -12),
        Refused<std::int16_t>("32768", kRange), Refused<std::int16_t>("-32769", kRange),
        Refused<std::int16_t>("32767.5", kRange), Refused<std::int16_t>("-", kInvalid),
        Refused<std::int16_t>("+5", kInvalid), Refused<std::int16_t>(" 5", kInvalid),
        Refused<std::int16_t>("5 ", "garbage"), Refused<std::int16_t>("abc", kInvalid),
    });
}

TEST(ParseInteger, UInt16AndInt32AndUInt32) {
    Check<std::uint16_t>(ParseUInt16, {Gives<std::uint16_t>("65535", 65535), Refused<std::uint16_t>("65536", kRange)});
    // NaN and infinity in any letter case, and 1e400, are refused as out of range rather than
    // invalid.
    Check<std::int32_t>(ParseInt32, {
        Gives<std::int32_t>("1.5e3", 1500), Gives<std::int32_t>("-2147483648", std::numeric_limits<std::int32_t>::min()),
        Refused<std::int32_t>("2147483648", kRange), Refused<std::int32_t>("nan", kRange),
        Refused<std::int32_t>("NaN", kRange), Refused<std::int32_t>("inf", kRange),
        Refused<std::int32_t>("-INF", kRange), Refused<std::int32_t>("1e400", kRange),
    });
    Check<std::uint32_t>(ParseUInt32, {
        Gives<std::uint32_t>("4294967295", 4294967295u), Refused<std::uint32_t>("4294967296", kRange),
        Refused<std::uint32_t>("4294967295.5", kRange),
    });
}

// Near 2^63 and 2^64 a double holds only every 1024th or 2048th integer: only values that fit are taken.
TEST(ParseInteger, SixtyFourBitBoundaries) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // "9.223372036854775e18" is the double 9223372036854774784, below 2^63, so it is kept.
    // "9.2233720368547758e18" rounds to 2^63 itself and is refused. "-9.2233720368547771e18"
    // rounds to -(2^63+2048) and is refused too.
    Check<std::int64_t>(ParseInt64, {
        Gives<std::int64_t>("9223372036854775807", kMax), Gives<std::int64_t>("-9223372036854775808", kMin),
        Gives<std::int64_t>("-9.2233720368547758e18", kMin),
        Gives<std::int64_t>("9.223372036854775e18", 9223372036854774784),
        Refused<std::int64_t>("9223372036854775808", kRange), Refused<std::int64_t>("-9223372036854775809", kRange),
        Refused<std::int64_t>("9223372036854775807.5", kRange), Refused<std::int64_t>("9.2233720368547758e18", kRange),
        Refused<std::int64_t>("-9.2233720368547771e18", kRange),
    });
    // "1.844674407370955e19" is the double 18446744073709549568, 2048 below 2^64, and is kept.
    // "1.8446744073709552e19" and the all-digits maximum with ".0" both equal 2^64 as doubles and
    // are refused.
    Check<std::uint64_t>(ParseUInt64, {
        Gives<std::uint64_t>("18446744073709551615", std::numeric_limits<std::uint64_t>::max()),
        Gives<std::uint64_t>("1.844674407370955e19", 18446744073709549568u),
        Refused<std::uint64_t>("18446744073709551616", kRange), Refused<std::uint64_t>("1.8446744073709552e19", kRange),
        Refused<std::uint64_t>("18446744073709551615.0", kRange), Refused<std::uint64_t>("-0.5", kRange),
    });
}

// Words match in any letter case, and "1" and "0" are the only digit forms. Empty text is false.
// Anything else, including "01" and a leading space, raises an error naming the field.
TEST(ParseBool, AcceptsNumbersAndWordsInAnyCase) {
    for (const char* yes : {"true", "True", "TRUE", "tRuE", "1"}) {
        EXPECT_TRUE(ParseBool(yes, "f")) << yes;
    }
    for (const char* no : {"false", "FALSE", "0", ""}) {
        EXPECT_FALSE(ParseBool(no, "f")) << no;
    }
    for (const char* other : {"yes", "01", "2", " true"}) {
        EXPECT_THAT([&] { ParseBool(other, "flag"); },
                    ThrowsMessage<std::runtime_error>(
                        StrEq(std::string("Erroneous value '") + other + "' provided for a boolean field 'flag")));
    }
}

TEST(ParseFloating, FloatAndDouble) {
    // Infinity words are accepted but a leading "+" is not, and 1e39 overflows float. A trailing
    // "f" is garbage, as is the comma in "1,5" for double.
    Check<float>(ParseFloat, {
        Gives<float>("3.5", 3.5f), Gives<float>("", 0.0f), Gives<float>("-1e-3", -1e-3f),
        Gives<float>("INF", std::numeric_limits<float>::infinity()),
        Refused<float>("1e39", "Out of range float"), Refused<float>("3.5f", "float garbage"),
        Refused<float>("x", "Invalid float"), Refused<float>("+1", "Invalid float"),
    });
    // NaN is checked apart, since it never compares equal to itself.
    EXPECT_TRUE(std::isnan(ParseFloat("nan", "f")));
    Check<double>(ParseDouble, {
        Gives<double>("1e308", 1e308), Gives<double>("-Infinity", -std::numeric_limits<double>::infinity()),
        Refused<double>("1e309", "Out of range float"), Refused<double>(" 1", "Invalid float"),
        Refused<double>("1,5", "float garbage"),
    });
}

TEST(ParseChar, TakesExactlyOneByte) {
    EXPECT_EQ(ParseChar("A", "c"), 'A');
    // Empty text gives the zero character; two or more bytes are refused.
    EXPECT_EQ(ParseChar("", "c"), '\0');
    EXPECT_THAT([] { ParseChar("AB", "c"); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Out of range value 'AB' for field 'c': must be exactly one character.")));
}

TEST(ToUpper, MapsThroughTheLocale) {
    // Under the classic locale only letters change; digits, spaces and dots stay as they are.
    EXPECT_EQ(ToUpper("Mixed case 1.5e3", std::locale::classic()), "MIXED CASE 1.5E3");
    EXPECT_EQ(ToUpper("", std::locale::classic()), "");
}
