#pragma once

#include <cstdint>
#include <string>

#include "Velorin/Export.h"

namespace Velorin {

// One enumerator of an enumeration; equal when name and value are equal.
class VELORIN_TESSALINK_API Enumerator {
public:
    Enumerator();
    Enumerator(const Enumerator& other);
    Enumerator& operator=(const Enumerator& other);
    ~Enumerator();

    // Comment and default flag take no part in the comparison.
    bool operator==(const Enumerator& other) const;

    std::int32_t value = 0;
    std::string name;
    std::string userComment;
    bool isDefault = false;
};

}  // namespace Velorin
