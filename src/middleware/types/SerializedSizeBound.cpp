#include "middleware/types/SerializedSizeBound.h"

#include <algorithm>

namespace mw {

namespace {

using Size = std::optional<std::uint64_t>;

// Past this a bound means nothing (a DATA_FRAG claims at most 32 bits): sums saturate here.
constexpr std::uint64_t kHuge = std::uint64_t{1} << 40;
// A length, DHEADER or sentinel and the padding before it.
constexpr std::uint64_t kHeader = 4 + 3;
// Per member: an EMHEADER with NEXTINT, or an extended parameter header, and padding.
constexpr std::uint64_t kMemberHeader = 12 + 7;

Size Add(Size a, Size b)
{
    if (!a || !b) return std::nullopt;
    return std::min(*a + *b, kHuge);
}

Size Times(std::uint64_t count, Size each)
{
    if (!each) return std::nullopt;
    if (count != 0 && *each > kHuge / count) return kHuge;
    return std::min(count * *each, kHuge);
}

Size Bound(const DynamicType& type, int depth);

Size MembersBound(const DynamicType& type, int depth)
{
    Size total = kHeader + kHeader;  // DHEADER, and the sentinel of a parameter list
    for (const auto& member : type.AllMembers())
        total = Add(total, Add(kMemberHeader, member.type ? Bound(*member.type, depth + 1) : std::nullopt));
    return total;
}

Size Bound(const DynamicType& declared, int depth)
{
    // Types are trees built bottom-up; the depth check only guards the stack.
    if (depth > 100) return std::nullopt;
    const auto resolved = declared.Resolved();
    const DynamicType& type = *resolved;
    const TypeKind kind = type.Kind();
    if (IsPrimitive(kind)) {
        // Wide characters take 4 bytes from some peers; 8-byte values may be aligned to 8.
        const std::uint64_t size = kind == TypeKind::CHAR16 ? 4 : PrimitiveSize(kind);
        return size + std::min<std::uint64_t>(size, 8) - 1;
    }
    switch (kind) {
    case TypeKind::ENUMERATION: return 4 + 3;
    case TypeKind::STRING:
        if (type.IsUnbounded()) return std::nullopt;
        return kHeader + type.Bound() + 1;
    case TypeKind::WSTRING:
        if (type.IsUnbounded()) return std::nullopt;
        return kHeader + (std::uint64_t{type.Bound()} + 1) * 4;
    case TypeKind::SEQUENCE:
        if (type.IsUnbounded()) return std::nullopt;
        return Add(kHeader + kHeader, Times(type.Bound(), Bound(*type.ElementType(), depth + 1)));
    case TypeKind::ARRAY: return Add(kHeader, Times(type.TotalElementCount(), Bound(*type.ElementType(), depth + 1)));
    case TypeKind::STRUCTURE:
        if (type.GetExtensibility() != Extensibility::FINAL) return std::nullopt;
        return MembersBound(type, depth);
    case TypeKind::UNION:
        if (type.GetExtensibility() != Extensibility::FINAL) return std::nullopt;
        // Every member counted, not only the largest: still a bound.
        return Add(Bound(*type.DiscriminatorType(), depth + 1), MembersBound(type, depth));
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint64_t> MaxSerializedSize(const DynamicTypePtr& type)
{
    if (!type) return std::nullopt;
    // The encapsulation header, and the padding at the end.
    return Add(Bound(*type, 0), 4 + 3);
}

}  // namespace mw
