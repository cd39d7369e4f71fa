// Unions: the discriminator, when given, selects the member; without one the first member that has a
// value is stored.

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include "active/injection/DynamicDataInjector.h"
#include "active/injection/InjectionSupport.h"
#include "core/convert/JsonConversions.h"
#include "core/convert/TextParsers.h"

using mw::DynamicData;
using mw::TypeKind;

namespace {

// Whether the discriminator type can hold the value (labels are 32-bit, so nothing wider is taken).
bool DiscriminatorHolds(TypeKind kind, std::int64_t v) {
    auto in = [v](std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; };
    switch (kind) {
    case TypeKind::BOOLEAN: return in(0, 1);
    case TypeKind::BYTE: return in(0, std::numeric_limits<std::uint8_t>::max());
    case TypeKind::CHAR8: return in(std::numeric_limits<std::int8_t>::min(), std::numeric_limits<std::uint8_t>::max());
    case TypeKind::INT16: return in(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
    case TypeKind::UINT16:
    case TypeKind::CHAR16: return in(0, std::numeric_limits<std::uint16_t>::max());
    default: return in(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    }
}

}  // namespace

void DynamicDataInjector::InjectUnion(DynamicData& data, const std::string& path, const Json* value) {
    const std::int32_t unionLevel = LastConsumedColumn().level;
    const Column& discriminator = At(cursor);
    const auto& labelToMemberId = ValueOf(discriminator.labelToMemberId);
    const std::string discriminatorPath = path + "." + discriminator.name;

    // The member the given discriminator selects: the member with that label, else the default case.
    std::optional<std::uint32_t> selectedId;
    if (const Json* given = injection::Member(value, discriminator.name)) {
        const std::string text = JsonScalarToString(*given, discriminatorPath);
        const std::int64_t d = discriminator.typeKind == static_cast<std::int32_t>(TypeKind::ENUMERATION)
                                   ? injection::ParseEnumValue(text, discriminator)
                                   : ParseInt64(text, discriminatorPath);
        const TypeKind discriminatorKind = mw::ResolveType(data.Type().DiscriminatorType().get())->Kind();
        // A value beyond 32 bits would match a label by its low bits only.
        if (DiscriminatorHolds(discriminatorKind, d)) {
            const auto found = labelToMemberId.find(static_cast<std::int32_t>(d));
            if (found != labelToMemberId.end()) selectedId = static_cast<std::uint32_t>(found->second);
            else if (discriminator.defaultMemberId) selectedId = static_cast<std::uint32_t>(*discriminator.defaultMemberId);
        }
        if (!selectedId)
            throw std::runtime_error("Invalid discriminator value '" + std::to_string(d) +
                                     "' was provided for field " + discriminatorPath);
        Consume(discriminatorPath);
        // The branch is selected with the value given, also when no member value follows and when the
        // value selects the default case.
        data.SetDiscriminator(d);
    }
    ++cursor;

    for (const auto& member : data.Type().Members()) {
        if (AtEnd()) break;
        const Column& column = At(cursor);
        const bool selected = selectedId && *selectedId == member.id;
        const std::string memberPath = path + "." + column.name;
        const Json* memberValue = injection::Member(value, column.name);
        if (!selected && (selectedId || memberValue == nullptr)) {
            SkipMemberColumns();
            continue;
        }
        const mw::MemberRef ref(member.name);
        const TypeKind kind = mw::ResolveType(member.type.get())->Kind();
        if (injection::IsSimpleKind(kind)) {
            if (memberValue == nullptr) {
                ++cursor;
            } else {
                InjectSimpleMember(data, ref, column, kind, JsonScalarToString(*memberValue, memberPath), memberPath);
                Consume(memberPath);
            }
        } else {
            ++cursor;
            InjectRecursive(data.Loan(ref), memberPath, memberValue);
            SkipDeeperColumns(column.level);
            if (memberValue != nullptr && injection::IsEmptyValue(*memberValue)) Consume(memberPath);
        }
        break;
    }
    SkipDeeperColumns(unionLevel);
}
