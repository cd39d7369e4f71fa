#pragma once

#include <cstdint>

namespace Velorin {

// Selects the engine and what it does; fixed when an engine object is initialised.
enum class EngineOperationMode : std::int32_t {
    ACTIVE_STATIC_MONITORING = 0,
    ACTIVE_DYNAMIC_MONITORING = 1,
    PASSIVE_DYNAMIC_MONITORING = 2,
    RECORD_DISSECTION = 3,
    MESSAGE_INJECTION = 4,
    TYPE_INTROSPECTION = 5,
    FULL_ACTIVE_STATIC = 6,
};

}  // namespace Velorin
