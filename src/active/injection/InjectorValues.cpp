// Stores of single values: members, collection elements and whole sequences of numbers. Every text
// goes through the typed parsers, so a value out of its type's range is refused wherever it stands.

#include <span>
#include <stdexcept>
#include <vector>

#include "active/injection/DynamicDataInjector.h"
#include "active/injection/InjectionSupport.h"
#include "core/convert/JsonConversions.h"
#include "core/convert/TextParsers.h"
#include "core/convert/UnicodeConversions.h"
#include "core/log/EngineLog.h"

using mw::DynamicData;
using mw::MemberRef;
using mw::TypeKind;

namespace {

// Picks the typed parser for T. Any T not listed falls through to the long double parser.
template <class T> T ParseAs(const std::string& text, const std::string& name) {
    if constexpr (std::is_same_v<T, std::uint8_t>) return ParseUInt8(text, name);
    else if constexpr (std::is_same_v<T, std::int16_t>) return ParseInt16(text, name);
    else if constexpr (std::is_same_v<T, std::uint16_t>) return ParseUInt16(text, name);
    else if constexpr (std::is_same_v<T, std::int32_t>) return ParseInt32(text, name);
    else if constexpr (std::is_same_v<T, std::uint32_t>) return ParseUInt32(text, name);
    else if constexpr (std::is_same_v<T, std::int64_t>) return ParseInt64(text, name);
    else if constexpr (std::is_same_v<T, std::uint64_t>) return ParseUInt64(text, name);
    else if constexpr (std::is_same_v<T, float>) return ParseFloat(text, name);
    else if constexpr (std::is_same_v<T, double>) return ParseDouble(text, name);
    else return ParseLongDouble(text, name);
}

// One primitive, enumeration or string value stored at member; false for any other kind.
bool StoreSimple(DynamicData& data, const MemberRef& member, TypeKind kind, const std::string& text,
                 const std::string& name, const Column& column) {
    // Each text is parsed before its set call, so a bad text throws with nothing stored.
    switch (kind) {
    case TypeKind::BOOLEAN: data.SetBoolean(member, ParseBool(text, name)); return true;
    case TypeKind::BYTE: data.SetByte(member, ParseUInt8(text, name)); return true;
    case TypeKind::INT16: data.SetInt16(member, ParseInt16(text, name)); return true;
    case TypeKind::UINT16: data.SetUInt16(member, ParseUInt16(text, name)); return true;
    case TypeKind::INT32: data.SetInt32(member, ParseInt32(text, name)); return true;
    case TypeKind::UINT32: data.SetUInt32(member, ParseUInt32(text, name)); return true;
    case TypeKind::INT64: data.SetInt64(member, ParseInt64(text, name)); return true;
    case TypeKind::UINT64: data.SetUInt64(member, ParseUInt64(text, name)); return true;
    case TypeKind::FLOAT32: data.SetFloat32(member, ParseFloat(text, name)); return true;
    case TypeKind::FLOAT64: data.SetFloat64(member, ParseDouble(text, name)); return true;
    // Stored like every other number rather than dropped while the caller is told it was written.
    case TypeKind::FLOAT128: data.SetFloat128(member, ParseLongDouble(text, name)); return true;
    case TypeKind::CHAR8: data.SetChar8(member, ParseChar(text, name)); return true;
    // A wide character is given as its code.
    case TypeKind::CHAR16: data.SetUInt16(member, ParseUInt16(text, name)); return true;
    case TypeKind::ENUMERATION: data.SetEnum(member, injection::ParseEnumValue(text, column)); return true;
    case TypeKind::STRING: data.SetString(member, injection::CheckStringLength(text, column)); return true;
    // Stored whole: the bound counts characters and needs no terminator.
    case TypeKind::WSTRING: data.SetWString(member, Utf8ToUtf16(injection::CheckStringLength(text, column))); return true;
    default: return false;
    }
}

}  // namespace

// The cursor moves past the member's column only when the store succeeds. A throw leaves it in
// place.
void DynamicDataInjector::InjectSimpleMember(DynamicData& data, const MemberRef& member, const Column& column,
                                             TypeKind kind, const std::string& text, const std::string& path) {
    if (!StoreSimple(data, member, kind, text, path, column))
        throw std::runtime_error("incorrect type provided under InjectSimpleMember");
    ++cursor;
}

// Unlike InjectSimpleMember, this leaves the cursor alone, because every element of a collection
// shares one element column. name is the collection's name, used in refusals.
void DynamicDataInjector::InjectSimpleTypeCollectionElement(DynamicData& data, std::uint32_t elementId, TypeKind kind,
                                                            const std::string& text, const std::string& name,
                                                            const Column& column) {
    injection::CheckNonEmptyInput(text, name, kind);
    if (!StoreSimple(data, mw::AtPosition(elementId), kind, text, name, column))
        throw std::runtime_error("incorrect type provided under InjectSimpleTypeCollectionElement");
}

// Every item is parsed into values before anything is stored, so a bad or null item leaves the
// member untouched.
template <class T>
void DynamicDataInjector::StoreNumberSequence(DynamicData& data, const MemberRef& member, TypeKind elementKind,
                                              const Json& value, const std::string& path, const Column& column) {
    if (!value.is_array()) {
        // The JSON library's own refusal of a non-array ("type must be array, but is ...").
        (void)value.get<std::vector<Json>>();
    }
    // This is reached only with an array, because the get above throws for anything else.
    const auto& items = value.get_ref<const Json::array_t&>();
    std::vector<T> values;
    values.reserve(items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        const Json& item = items[k];
        const std::string elementPath = path + "[" + std::to_string(k) + "]";
        if (item.is_null()) throw std::runtime_error("Value of field '" + elementPath + " cannot be null");
        const std::string text = JsonScalarToString(item, elementPath);
        // The element kinds passed here are all numeric, so empty text is always refused.
        injection::CheckNonEmptyInput(text, column.longMemberName, elementKind);
        values.push_back(ParseAs<T>(text, column.longMemberName));
    }
    // long double goes element by element: the loaned sequence's length is set to the item count,
    // then each one-based position is filled.
    if constexpr (std::is_same_v<T, long double>) {
        DynamicData& sequence = data.Loan(member);
        sequence.SetLength(static_cast<std::uint32_t>(values.size()));
        for (std::size_t k = 0; k < values.size(); ++k)
            sequence.SetFloat128(mw::AtPosition(static_cast<std::uint32_t>(k + 1)), values[k]);
    } else {
        data.SetValues<T>(member, std::span<const T>(values));
    }
}

// Stores a whole sequence of numbers from one JSON value. A null pointer skips the columns without
// consuming anything, and an empty value is consumed and stores nothing.
void DynamicDataInjector::InjectPrimitiveTypeSequenceElement(DynamicData& data, const MemberRef& member,
                                                             TypeKind elementKind, const std::string& path,
                                                             const Column& column, const Json* value) {
    if (value == nullptr) {
        SkipDeeperColumns(column.level);
        return;
    }
    if (injection::IsEmptyValue(*value)) {
        Consume(path);
        SkipDeeperColumns(column.level);
        return;
    }
    if (!column.isUnbounded) {
        const auto bound = static_cast<std::uint32_t>(ValueOf(column.length));
        // The bound is checked before the value is known to be an array. An object counts its
        // members and a scalar counts as one, and StoreNumberSequence then refuses both.
        if (value->size() > bound)
            throw std::runtime_error("Provided sequence size for " + path + " exceeds the maximum size of " +
                                     std::to_string(bound));
    }
    // Boolean, CHAR8 and string elements are not listed and reach the default refusal.
    switch (elementKind) {
    case TypeKind::BYTE: StoreNumberSequence<std::uint8_t>(data, member, elementKind, *value, path, column); break;
    case TypeKind::INT16: StoreNumberSequence<std::int16_t>(data, member, elementKind, *value, path, column); break;
    case TypeKind::UINT16:
    case TypeKind::CHAR16: StoreNumberSequence<std::uint16_t>(data, member, elementKind, *value, path, column); break;
    case TypeKind::INT32: StoreNumberSequence<std::int32_t>(data, member, elementKind, *value, path, column); break;
    case TypeKind::UINT32: StoreNumberSequence<std::uint32_t>(data, member, elementKind, *value, path, column); break;
    case TypeKind::INT64: StoreNumberSequence<std::int64_t>(data, member, elementKind, *value, path, column); break;
    case TypeKind::UINT64: StoreNumberSequence<std::uint64_t>(data, member, elementKind, *value, path, column); break;
    case TypeKind::FLOAT32: StoreNumberSequence<float>(data, member, elementKind, *value, path, column); break;
    case TypeKind::FLOAT64: StoreNumberSequence<double>(data, member, elementKind, *value, path, column); break;
    case TypeKind::FLOAT128: StoreNumberSequence<long double>(data, member, elementKind, *value, path, column); break;
    default: throw std::runtime_error("incorrect type provided under InjectPrimitiveTypeSequenceElement");
    }
    SkipDeeperColumns(column.level);
    // With unused-field validation on, each element path is marked as used. The sequence's own
    // path is not consumed here.
    if (validateUnusedFields)
        for (std::size_t k = 0; k < value->size(); ++k) Consume(path + "[" + std::to_string(k) + "]");
}
