// Basic type names of the type files and the range checks of their min, max and default texts.

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "config/XMLParser.h"
#include "core/convert/TextParsers.h"
#include "core/log/EngineLog.h"
#include "dissection/Column.h"
#include "middleware/types/DynamicType.h"
#include "middleware/xml/BasicTypeNames.h"

using mw::TypeKind;

namespace {

// The numeric code of a kind, in the form the int32 typeKind arguments and results use.
std::int32_t Code(TypeKind kind) { return static_cast<std::int32_t>(kind); }

// min <= default <= max with the kind's own limits for absent bounds and its zero for an absent default;
// an optional member (no default) only needs min <= max. Written with > and < so that NaN never fails.
template <typename T, typename Parse>
bool InOrder(const MemberMetadata& metadata, const std::string& fieldName, Parse parse, T lowest, T highest) {
    const T low = metadata.min.empty() ? lowest : parse(metadata.min, fieldName);
    const T high = metadata.max.empty() ? highest : parse(metadata.max, fieldName);
    if (metadata.isOptional) {
        return !(low > high);
    }
    // Example: a required int16 member with min '10' and no default compares against 0, so 10 > 0
    // fails; such a member needs a default within its bounds.
    const T value = metadata.defaultValue.empty() ? T{} : parse(metadata.defaultValue, fieldName);
    return !(low > value) && !(high < value);
}

// Uses lowest() rather than min() so that float and double bounds start at the most negative
// value, not the smallest positive one.
template <typename T, typename Parse>
bool InOrder(const MemberMetadata& metadata, const std::string& fieldName, Parse parse) {
    return InOrder<T>(metadata, fieldName, parse, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max());
}

// The single character's byte is read as signed, so characters from byte 0x80 up compare below
// zero.
std::int8_t ParseChar8(const std::string& text, const std::string& fieldName) {
    return static_cast<std::int8_t>(ParseChar(text, fieldName));
}

}  // namespace

// Any name BasicTypeKind does not know gives 0, which CheckRangesValidity accepts without a check.
std::int32_t XMLParser::TypeNameToTypeKind(const std::string& typeName) {
    const auto kind = mw::BasicTypeKind(typeName);
    return kind ? Code(*kind) : 0;
}

bool XMLParser::CheckRangesValidity(const MemberMetadata& metadata, const std::string& fieldName,
                                    std::int32_t typeKind) {
    // No range applies to these: strings and names that map to 0 always pass.
    if (typeKind == 0 || typeKind == Code(TypeKind::STRING) || typeKind == Code(TypeKind::WSTRING)) {
        return true;
    }
    // Refused before any text is parsed, whatever the kind.
    if (!metadata.defaultValue.empty() && metadata.isOptional) {
        VT_LOG(Velorin::error, "default notation is not applicable of optional memebers");
        return false;
    }
    switch (static_cast<TypeKind>(typeKind)) {
        case TypeKind::BOOLEAN:
            // false sorts below true, so a bool with min 'true' needs a default of true.
            return InOrder<bool>(metadata, fieldName, ParseBool, false, true);
        case TypeKind::BYTE:
            return InOrder<std::uint8_t>(metadata, fieldName, ParseUInt8);
        case TypeKind::INT16:
            return InOrder<std::int16_t>(metadata, fieldName, ParseInt16);
        case TypeKind::UINT16:
        case TypeKind::CHAR16:
            // CHAR16 bounds are checked as the numeric 16-bit value written in the text.
            return InOrder<std::uint16_t>(metadata, fieldName, ParseUInt16);
        case TypeKind::INT32:
            return InOrder<std::int32_t>(metadata, fieldName, ParseInt32);
        case TypeKind::UINT32:
            return InOrder<std::uint32_t>(metadata, fieldName, ParseUInt32);
        case TypeKind::INT64:
            return InOrder<std::int64_t>(metadata, fieldName, ParseInt64);
        case TypeKind::UINT64:
            return InOrder<std::uint64_t>(metadata, fieldName, ParseUInt64);
        case TypeKind::FLOAT32:
            return InOrder<float>(metadata, fieldName, ParseFloat);
        case TypeKind::FLOAT64:
        case TypeKind::FLOAT128:
            // FLOAT128 texts are parsed as double, so a text beyond double's range makes
            // ParseDouble throw.
            return InOrder<double>(metadata, fieldName, ParseDouble);
        case TypeKind::CHAR8:
            return InOrder<std::int8_t>(metadata, fieldName, ParseChar8);
        default:
            // Unexpected kinds throw instead of returning false; refusals from the parsers also
            // leave as exceptions.
            throw std::runtime_error("MLParser::CheckRangesValidity. Non valid type provided " +
                                     std::to_string(typeKind));
    }
}
