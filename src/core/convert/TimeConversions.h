#pragma once

#include <cstdint>
#include <string>

// Local time of the process's zone with microseconds and the zone's offset, such as
// 1970-01-01T01:00:00.000000+01:00. A time that cannot be converted gives 1970-01-01T00:00:00Z
// and a warning record.
std::string EpochMicrosecondsToIso8601(std::int64_t microseconds);
