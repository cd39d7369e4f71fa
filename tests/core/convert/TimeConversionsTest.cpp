/*
 * Checks that EpochMicrosecondsToIso8601 renders microseconds since the epoch as local time, with
 * six fractional digits and a signed offset. Each case sets the process zone from a POSIX TZ
 * string. Negative inputs are checked to give one fixed UTC text whatever the zone.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "core/convert/TimeConversions.h"

namespace {

// Sets the process's time zone; localtime_r reads it only after tzset.
class TimeZone {
public:
    // Overwrites any existing TZ. The destructor unsets TZ rather than restoring an earlier value,
    // so later code sees the system default zone.
    explicit TimeZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        unsetenv("TZ");
        tzset();
    }
};

constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t k2025 = 1735689600 * kSecond;  // 2025-01-01T00:00:00Z

}  // namespace

TEST(EpochMicrosecondsToIso8601, WritesLocalTimeWithItsOffset) {
    struct Case {
        const char* zone;
        std::int64_t microseconds;
        const char* text;
    };
    // POSIX offsets carry the reverse sign, so "EST5" is five hours west and gives -05:00; for
    // example, 00:30Z becomes 19:30 on the day before. The CET case lands 181 days after New Year,
    // on 1 July, which is inside its summer rule, so the offset is +02:00.
    const Case cases[] = {
        {"UTC0", 1500000, "1970-01-01T00:00:01.500000+00:00"},
        {"<+01>-1", 0, "1970-01-01T01:00:00.000000+01:00"},
        {"EST5", k2025 + 30 * 60 * kSecond, "2024-12-31T19:30:00.000000-05:00"},
        {"<-0030>0:30", 0, "1969-12-31T23:30:00.000000-00:30"},
        {"<+0545>-5:45", k2025 - 3600 * kSecond + 7, "2025-01-01T04:45:00.000007+05:45"},
        {"<+14>-14", k2025, "2025-01-01T14:00:00.000000+14:00"},
        {"<-12>12", k2025, "2024-12-31T12:00:00.000000-12:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", k2025 + 181 * 86400 * kSecond, "2025-07-01T02:00:00.000000+02:00"},
    };
    for (const auto& c : cases) {
        const TimeZone zone(c.zone);
        // Streaming the zone labels any failing case.
        EXPECT_EQ(EpochMicrosecondsToIso8601(c.microseconds), c.text) << c.zone;
    }
}

TEST(EpochMicrosecondsToIso8601, NegativeTimesGiveTheDefaultText) {
    const TimeZone zone("EST5");
    // Even under EST5 the answer carries Z rather than a local offset.
    EXPECT_EQ(EpochMicrosecondsToIso8601(-1), "1970-01-01T00:00:00Z");
    EXPECT_EQ(EpochMicrosecondsToIso8601(-5000000), "1970-01-01T00:00:00Z");
}
