/*
 * Holds the description of one union member as a copyable value, with its id, its label and its
 * content kind, given both as an ElementTypeKind and as a string.
 */
#pragma once

#include <cstdint>
#include <string>

#include "Velorin/ElementTypeKind.h"
#include "Velorin/Export.h"

namespace Velorin {

// One member of a union in an introspected type.
class VELORIN_TESSALINK_API UnionMemberInfo {
public:
    UnionMemberInfo();
    UnionMemberInfo(const UnionMemberInfo& other);
    UnionMemberInfo& operator=(const UnionMemberInfo& other);
    ~UnionMemberInfo();

    std::int32_t id = 0;
    std::int32_t label = 0;
    std::string name;
    ElementTypeKind contentTypeKind = ElementTypeKind::NONE;
    std::string contentTypeKindName;
    std::string userComment;
};

}  // namespace Velorin
