/*
 * Validates single field texts before they are stored: a string's length against the column's
 * bound, an enumeration text against the column's enumerators, and empty text against the value's
 * kind.
 */
#include <stdexcept>

#include "active/injection/DynamicDataInjector.h"
#include "core/convert/TextParsers.h"
#include "core/convert/UnicodeConversions.h"

namespace injection {

// Empty input yields an empty string. A narrow string is measured in bytes, so a multi-byte UTF-8
// character counts once per byte against the bound.
std::string CheckStringLength(const std::string& text, const Column& column) {
    if (IsEmptyInput(text, column.longMemberName)) return {};
    const auto bound = static_cast<std::uint32_t>(ValueOf(column.length));
    // A wide string's bound counts its own units: a text of that many characters fits whatever its
    // UTF-8 length.
    const std::size_t length =
        column.typeKind == static_cast<std::int32_t>(mw::TypeKind::WSTRING) ? Utf8ToUtf16(text).size() : text.size();
    if (length > bound)
        throw std::runtime_error("Provided string value '" + text + "' on field '" + column.longMemberName +
                                 " is longer than its maximum '" + std::to_string(bound));
    return text;
}

// Empty input takes the resolved enumeration's default enumerator. Otherwise the text is cut at
// the first ')', so anything after it is ignored, and is then split at '(': "RED(2)x" gives the
// name RED and the number 2.
std::int32_t ParseEnumValue(const std::string& text, const Column& column) {
    if (IsEmptyInput(text, column.longMemberName))
        return mw::ResolveType(column.dynamicType.get())->DefaultEnumerator().value;
    // "RED(2)" and "2" both give 2.
    std::string number = text.substr(0, text.find(')'));
    const std::size_t open = number.find('(');
    std::string name;
    if (open != std::string::npos) {
        name = number.substr(0, open);
        number.erase(0, open + 1);
    }
    // The number must be a key of the column's enumerators. The name is compared only when one was
    // given.
    const std::int32_t value = ParseInt32(number, column.longMemberName);
    const auto found = column.enumerators.find(value);
    if (found == column.enumerators.end())
        throw std::runtime_error("Out of range value '" + std::to_string(value) + "' was provided for enum field '" +
                                 column.longMemberName);
    // A name given with the value must be that value's: "BLUE(1)" where GREEN is 1 is a mistake.
    if (!name.empty() && name != found->second.name)
        throw std::runtime_error("Enumerator name '" + name + "' does not match value '" + std::to_string(value) +
                                 "' (" + found->second.name + ") of enum field '" + column.longMemberName + "'");
    return value;
}

// Empty text is refused for every kind except CHAR8, STRING and WSTRING, which accept it as a
// value.
void CheckNonEmptyInput(const std::string& text, const std::string& name, mw::TypeKind kind) {
    if (!text.empty() || kind == mw::TypeKind::CHAR8 || kind == mw::TypeKind::STRING || kind == mw::TypeKind::WSTRING)
        return;
    throw std::runtime_error("Invalid empty input ('') provided for field: " + name);
}

}  // namespace injection
