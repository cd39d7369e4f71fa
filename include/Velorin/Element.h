#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Velorin/ElementTypeKind.h"
#include "Velorin/Export.h"
#include "Velorin/UnionMemberInfo.h"

namespace Velorin {

// One member of an introspected type; typeKind tells which derived class an instance is, so a
// shared pointer to it must be created for that class.
class VELORIN_TESSALINK_API Element {
public:
    Element();
    Element(const Element& other);
    Element& operator=(const Element& other);
    ~Element();

    std::string name;
    std::vector<std::string> nestedName;
    std::string fullName;
    std::uint32_t id = 0;
    std::vector<std::uint32_t> nestedIds;
    std::uint32_t level = 0;
    bool isKey = false;
    bool isOptional = false;
    bool isMetadata = false;
    ElementTypeKind typeKind = ElementTypeKind::NONE;
    std::string typeKindName;
    std::uint32_t memoryByteSize = 0;
    std::uint32_t networkByteSize = 0;
    std::string sequenceNotation;
    std::vector<std::int32_t> unionLabels;
    std::vector<UnionMemberInfo> unionMembersInfo;
    std::string userComment;
    std::string min;
    std::string max;
    std::string unit;
    std::string defaultValue;
};

}  // namespace Velorin
