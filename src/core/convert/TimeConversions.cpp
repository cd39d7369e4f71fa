#include "core/convert/TimeConversions.h"

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "core/log/EngineLog.h"

namespace {

constexpr const char* kDefaultTime = "1970-01-01T00:00:00Z";

std::string DefaultTime(std::int64_t microseconds) {
    VT_LOG(Velorin::warning, "Cannot convert value - " + std::to_string(microseconds) +
                                 " in EpochMicrosecondsToIso8601. Using default value " + kDefaultTime);
    return kDefaultTime;
}

// Minutes the local zone is ahead of UTC at that moment, from the two breakdowns.
int OffsetMinutes(const std::tm& local, const std::tm& utc) {
    int offset = (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
    if (local.tm_year != utc.tm_year ? local.tm_year < utc.tm_year : local.tm_yday < utc.tm_yday) {
        offset -= 1440;
    } else if (local.tm_year != utc.tm_year || local.tm_yday != utc.tm_yday) {
        offset += 1440;
    }
    return offset;
}

// The zone that localtime_r uses, as the last tzset left it; a conversion is reused only in the
// same zone.
struct Zone {
    long offset = 0;
    int daylight = 0;
    const char* standardName = nullptr;
    const char* daylightName = nullptr;
    bool operator==(const Zone&) const = default;
};

Zone CurrentZone() { return {timezone, daylight, tzname[0], tzname[1]}; }

// The local breakdown of `time` and the zone's offset then. localtime_r and gmtime_r take one
// process-wide lock in glibc, which threads dissecting samples at once would contend for on every
// timestamp: each thread keeps the last two seconds it converted (a sample carries a source and a
// reception time, and consecutive samples mostly share their seconds).
bool LocalBreakdown(std::time_t time, std::tm& local, int& offset) {
    struct Converted {
        std::time_t second = 0;
        Zone zone;
        std::tm local{};
        int offset = 0;
        bool valid = false;
    };
    thread_local Converted recent[2];
    thread_local std::size_t oldest = 0;
    const Zone zone = CurrentZone();
    for (const Converted& entry : recent) {
        if (entry.valid && entry.second == time && entry.zone == zone) {
            local = entry.local;
            offset = entry.offset;
            return true;
        }
    }
    std::tm utc{};
    if (localtime_r(&time, &local) == nullptr || gmtime_r(&time, &utc) == nullptr) return false;
    offset = OffsetMinutes(local, utc);
    // localtime_r may have loaded the zone just now.
    recent[oldest] = {time, CurrentZone(), local, offset, true};
    oldest ^= 1;
    return true;
}

}  // namespace

std::string EpochMicrosecondsToIso8601(std::int64_t microseconds) {
    if (microseconds < 0) {
        return DefaultTime(microseconds);
    }
    const std::int64_t seconds = microseconds / 1000000;
    const auto micro = static_cast<int>(microseconds % 1000000);
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    int offset = 0;
    if (!LocalBreakdown(time, local, offset)) return DefaultTime(microseconds);
    const int absolute = offset < 0 ? -offset : offset;
    const int year = local.tm_year + 1900;
    if (year >= 1000 && year <= 9999) {
        // The common case, digit by digit (every sample's metadata has two of these).
        char text[] = "YYYY-MM-DDTHH:MM:SS.uuuuuu+hh:mm";
        const auto put = [&text](std::size_t at, int value, int digits) {
            for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        };
        put(0, year, 4);
        put(5, local.tm_mon + 1, 2);
        put(8, local.tm_mday, 2);
        put(11, local.tm_hour, 2);
        put(14, local.tm_min, 2);
        put(17, local.tm_sec, 2);
        put(20, micro, 6);
        text[26] = offset < 0 ? '-' : '+';
        put(27, absolute / 60, 2);
        put(30, absolute % 60, 2);
        return std::string(text, sizeof text - 1);
    }
    char dateTime[64];
    if (std::strftime(dateTime, sizeof dateTime, "%Y-%m-%dT%H:%M:%S", &local) == 0) {
        return DefaultTime(microseconds);
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%06d%c%02d:%02d", micro, offset < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return std::string(dateTime) + tail;
}
