#pragma once

#include <cstdint>

namespace Velorin {

// Kind of a member's type in an introspected type description.
enum class ElementTypeKind : std::int32_t {
    NONE = 0,
    BOOLEAN = 1,
    UINT_8 = 2,
    INT_16 = 3,
    UINT_16 = 4,
    INT_32 = 5,
    UINT_32 = 6,
    INT_64 = 7,
    UINT_64 = 8,
    FLOAT_32 = 9,
    FLOAT_64 = 10,
    FLOAT_128 = 11,
    CHAR_8 = 12,
    CHAR_16 = 13,
    ENUMERATION = 14,
    ALIAS = 15,
    ARRAY = 16,
    SEQUENCE = 17,
    STRING = 18,
    WSTRING = 19,
    UNION = 20,
    STRUCTURE = 21,
};

}  // namespace Velorin
