#include "middleware/transport/SerializedKey.h"

#include "middleware/cdr/Cdr.h"

namespace mw {

namespace {

// Whether a value of the type can hold a wide character anywhere.
bool HoldsWideCharacters(const DynamicType& type)
{
    const DynamicType& t = *ResolveType(&type);
    switch (t.Kind()) {
    case TypeKind::CHAR16:
    case TypeKind::WSTRING: return true;
    case TypeKind::STRUCTURE:
    case TypeKind::UNION:
        if (t.Kind() == TypeKind::UNION && HoldsWideCharacters(*t.DiscriminatorType())) return true;
        for (const auto& m : t.AllMembers())
            if (HoldsWideCharacters(*m.type)) return true;
        return false;
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE: return HoldsWideCharacters(*t.ElementType());
    default: return false;
    }
}

}  // namespace

std::array<std::uint8_t, 16> KeyHashOfSerialized(const DynamicTypePtr& type, std::span<const std::uint8_t> bytes)
{
    try {
        return ComputeKeyHash(FromCdrBuffer(type, bytes, CdrOptions{2}));
    } catch (const CdrError&) {
        // The second width can only help where a wide character is read: otherwise the second decode
        // would repeat the first one's work and its failure.
        if (!HoldsWideCharacters(*type)) throw;
        return ComputeKeyHash(FromCdrBuffer(type, bytes, CdrOptions{4}));
    }
}

bool FillKeyMembers(std::span<const std::uint8_t> keySource, std::uint8_t wideCharSize, DynamicData& holder)
{
    const auto& type = holder.Type();
    if (keySource.empty() || type.Kind() != TypeKind::STRUCTURE || !type.IsKeyed()) return false;
    const auto source = FromCdrBuffer(holder.TypePtr(), keySource, CdrOptions{wideCharSize});
    for (const auto& member : type.AllMembers())
        if (member.isKey) holder.SetValue(ById(member.id), source.Value(ById(member.id)));
    return true;
}

}  // namespace mw
