/*
 * Builds the XTypes key hash of a keyed structure sample. SerializeKey runs the encoder in
 * key-only mode into a buffer that comes out big-endian. MaxKeyEnd bounds the size that serialized
 * key can reach for the type. ComputeKeyHash copies the key into the 16-byte hash when both that
 * bound and the actual key fit, and takes its MD5 digest otherwise.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "middleware/cdr/Cdr.h"
#include "middleware/cdr/CdrEncoder.h"
#include "middleware/cdr/Md5.h"
#include "middleware/cdr/WireRules.h"

namespace mw {

namespace {

constexpr std::uint64_t kUnboundedKey = ~std::uint64_t{0};

// Rounds up to min(size, 4), the XCDR2 maximum alignment: at = 5 with size 8 gives 8.
std::uint64_t AlignUp(std::uint64_t at, std::uint64_t size) {
    const std::uint64_t a = size < 4 ? size : 4;
    return a <= 1 ? at : (at + a - 1) / a * a;
}

// Largest size of the key of a type serialized from offset 'at' (XCDR2 alignment), or kUnboundedKey.
std::uint64_t MaxKeyEnd(const DynamicType& type, std::uint64_t at, bool keyOnly, int depth) {
    const DynamicType& t = *ResolveType(&type);
    if (at == kUnboundedKey || depth > kMaxCdrNesting) return kUnboundedKey;
    const CdrOptions options;
    switch (t.Kind()) {
    case TypeKind::STRING:
    case TypeKind::WSTRING:
        if (t.IsUnbounded()) return kUnboundedKey;
        // A length word plus the bound, with one more byte for a string's terminating NUL; a wide
        // string's bound counts two-byte units. A string bounded at 10 that starts at offset 0
        // ends at 15.
        return AlignUp(at, 4) + 4 + (t.Kind() == TypeKind::STRING ? t.Bound() + 1ull : t.Bound() * 2ull);
    case TypeKind::SEQUENCE: {
        if (t.IsUnbounded()) return kUnboundedKey;
        std::uint64_t end = AlignUp(at, 4) + 4;
        // Walks every possible element, but stops once past 4096 bytes, far beyond what a 16-byte
        // hash can hold.
        for (std::uint32_t i = 0; i < t.Bound() && end != kUnboundedKey && end <= 4096; ++i)
            end = MaxKeyEnd(*t.ElementType(), end, false, depth + 1);
        return end > 4096 ? kUnboundedKey : end;
    }
    case TypeKind::ARRAY: {
        std::uint64_t end = at;
        for (std::uint64_t i = 0; i < t.TotalElementCount() && end != kUnboundedKey && end <= 4096; ++i)
            end = MaxKeyEnd(*t.ElementType(), end, false, depth + 1);
        return end > 4096 ? kUnboundedKey : end;
    }
    case TypeKind::STRUCTURE: {
        std::uint64_t end = at;
        // In key-only mode on a keyed structure only key members count. Nested members are walked
        // with keyOnly set, so a nested keyed structure contributes only its own keys.
        for (const auto& m : t.AllMembers())
            if (!keyOnly || !t.IsKeyed() || m.isKey) end = MaxKeyEnd(*m.type, end, true, depth + 1);
        return end;
    }
    case TypeKind::UNION: {
        std::uint64_t end = MaxKeyEnd(*t.DiscriminatorType(), at, false, depth + 1);
        std::uint64_t widest = end;
        for (const auto& m : t.Members()) widest = std::max(widest, MaxKeyEnd(*m.type, end, false, depth + 1));
        return widest;
    }
    default: {
        const std::size_t size = WireSize(t, CdrVersion::XCDR2, options);
        return AlignUp(at, size) + size;
    }
    }
}

}  // namespace

std::vector<std::uint8_t> SerializeKey(const DynamicData& sample, CdrVersion alignment) {
    std::vector<std::uint8_t> out;
    const CdrOptions options;
    // Swapping on little-endian hosts, and not on big-endian ones, makes the output big-endian on
    // every host.
    constexpr bool hostLittle = std::endian::native == std::endian::little;
    CdrWriter w(out, hostLittle, MaxAlignOf(alignment));
    CdrEncoder(w, CdrVersion::XCDR2, options, true).Value(sample, 0);
    return out;
}

bool KeyHashHoldsKey(const DynamicType& type) {
    return MaxKeyEnd(type, 0, true, 0) <= 16;
}

KeyHash ComputeKeyHash(const DynamicData& sample) {
    KeyHash hash{};
    if (sample.Kind() != TypeKind::STRUCTURE || !sample.Type().IsKeyed()) return hash;
    const std::vector<std::uint8_t> key = SerializeKey(sample);
    // A key over its type's bound (a 4-byte wide character beyond U+FFFF takes two UTF-16 units) does not
    // fit the hash either: its digest, never a copy past the hash's end.
    if (!KeyHashHoldsKey(sample.Type()) || key.size() > hash.size()) return Md5(key);
    std::memcpy(hash.data(), key.data(), key.size());
    return hash;
}

}  // namespace mw
