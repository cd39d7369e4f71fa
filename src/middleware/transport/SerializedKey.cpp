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

}  // namespace mw
