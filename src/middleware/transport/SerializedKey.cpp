#include "middleware/transport/SerializedKey.h"

#include "middleware/cdr/Cdr.h"

namespace mw {

std::array<std::uint8_t, 16> KeyHashOfSerialized(const DynamicTypePtr& type, std::span<const std::uint8_t> bytes)
{
    try {
        return ComputeKeyHash(FromCdrBuffer(type, bytes, CdrOptions{2}));
    } catch (const CdrError&) {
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
