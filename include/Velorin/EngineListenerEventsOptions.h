#pragma once

#include <cstdint>

namespace Velorin {

// Event kinds a listener registers for; flag 2^n is bit n of a 32-bit mask.
enum EngineListenerEventsOptions : std::int32_t {
    NONE = 0,
    ON_USER_DATA_JSON = 1,
    ON_USER_DATA_AVAILABLE_NOTIFICATION = 2,
    ON_DISCOVERY_DATA_JSON = 4,
    ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION = 8,
    ON_USER_DATA_MAP = 16,
    ON_DISCOVERY_DATA_MAP = 32,
};

}  // namespace Velorin
