/*
 * Sizes shared by the wire layout code. WireSize gives the bytes of one primitive or enumeration
 * value. MinWireSize gives a lower bound for any type, built from WireSize, header words and sums
 * over members.
 */
#include "middleware/cdr/WireRules.h"

namespace mw {

std::size_t WireSize(const DynamicType& type, CdrVersion version, const CdrOptions& options) {
    switch (type.Kind()) {
    case TypeKind::CHAR16: return options.wcharSize == 4 ? 4 : 2;
    case TypeKind::ENUMERATION:
        if (version == CdrVersion::XCDR1) return 4;
        // XCDR2 sizes an enumeration by its bit bound: 8 or less takes 1 byte, 9 to 16 take 2 (a
        // bound of 12 gives 2), and more take 4.
        return type.BitBound() <= 8 ? 1 : type.BitBound() <= 16 ? 2 : 4;
    default: return PrimitiveSize(type.Kind());
    }
}

std::size_t MinWireSize(const DynamicType& type, CdrVersion version, const CdrOptions& options) {
    const DynamicType& t = *ResolveType(&type);
    switch (t.Kind()) {
    case TypeKind::STRING: case TypeKind::WSTRING: case TypeKind::SEQUENCE: return 4;
    case TypeKind::UNION: {
        const std::size_t header = version == CdrVersion::XCDR2 && t.GetExtensibility() != Extensibility::FINAL ? 4 : 0;
        // The discriminator is resolved here because WireSize reads the kind without following
        // aliases.
        return header + WireSize(*ResolveType(t.DiscriminatorType().get()), version, options);
    }
    case TypeKind::STRUCTURE: {
        // A non-final XCDR2 structure takes at least its 4-byte DHEADER; a final one, or an XCDR1
        // structure that is not mutable, sums its non-optional members.
        if (version == CdrVersion::XCDR2 && t.GetExtensibility() != Extensibility::FINAL) return 4;
        if (t.GetExtensibility() == Extensibility::MUTABLE) return 4;  // at least the list end
        std::size_t sum = 0;
        for (const auto& m : t.AllMembers())
            if (!m.isOptional) sum += MinWireSize(*m.type, version, options);
        return sum;
    }
    case TypeKind::ARRAY: {
        const DynamicType& e = *ResolveType(t.ElementType().get());
        const std::size_t each = MinWireSize(e, version, options);
        const std::uint64_t total = t.TotalElementCount() * std::uint64_t{each};
        // Beyond any real buffer either way; capping keeps the sum from overflowing.
        return total > (std::size_t{1} << 40) ? (std::size_t{1} << 40) : static_cast<std::size_t>(total);
    }
    default: return WireSize(t, version, options);
    }
}

}  // namespace mw
