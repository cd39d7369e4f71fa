#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velorin/Element.h"
#include "Velorin/Export.h"
#include "Velorin/TypeBasicInfo.h"

namespace Velorin {

// One introspected type with its member tree; copies share the same Element objects.
class VELORIN_TESSALINK_API TypeInfo : public TypeBasicInfo {
public:
    TypeInfo();
    TypeInfo(const TypeInfo& other);
    TypeInfo& operator=(const TypeInfo& other);
    ~TypeInfo();

    std::uint32_t byteSize = 0;
    std::uint32_t elementsCount = 0;
    std::vector<std::shared_ptr<Element>> structure;
};

}  // namespace Velorin
