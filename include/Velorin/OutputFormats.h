#pragma once

#include <cstdint>

namespace Velorin {

// How boolean values are written into the outputs.
enum class BooleanFormat : std::int32_t { STRING = 0, NUMERIC = 1 };

// How character arrays are written into the outputs.
enum class CharArrayFormat : std::int32_t { STRING = 0, BYTE = 1 };

// How octet arrays are written into the outputs.
enum class ByteArrayFormat : std::int32_t { ELEMENT = 0, BUFFER = 1 };

// How enumeration values are written into the outputs.
enum class EnumFormat : std::int32_t { VALUE = 0, NAME = 1, VALUE_AND_NAME = 2 };

// Member order of the JSON text handed to a listener.
enum class JsonFieldsOrderingFormat : std::int32_t { TYPE_BASED_ORDERING = 0, STANDARDIZED_UNORDERED = 1 };

}  // namespace Velorin
