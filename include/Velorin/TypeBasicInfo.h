#pragma once

#include <string>

#include "Velorin/Export.h"

namespace Velorin {

// Name and nesting of one structure of the loaded type files.
class VELORIN_TESSALINK_API TypeBasicInfo {
public:
    TypeBasicInfo();
    TypeBasicInfo(const TypeBasicInfo& other);
    TypeBasicInfo& operator=(const TypeBasicInfo& other);
    ~TypeBasicInfo();

    std::string name;
    std::string fullName;
    bool isNested = false;
};

}  // namespace Velorin
