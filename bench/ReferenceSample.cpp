/*
 * Builds the benchmark's reference type and a sample of it with fixed values, encodes that sample
 * as CDR, and sums every value back out of a sample. ReferenceType and ReferenceSample both place
 * top-level member i at position i + 1 and pick its kind with ReferenceMemberKind(i), so they stay
 * in step. ReadEveryValue walks the same positions and returns a digest that two readers of one
 * sample can compare.
 */
#include "ReferenceSample.h"

#include <string>

#include "middleware/cdr/Cdr.h"

using namespace mw;

namespace {

DynamicTypePtr P(TypeKind k) { return DynamicType::Primitive(k); }

// Member positions are 1-based, so the loop runs from 1 to n inclusive. Totals stay in a local
// ReferenceTotals until the final Digest.
ReferenceDigest ReadMembers(const DynamicData& s) {
    ReferenceTotals t;
    const std::uint32_t n = s.MemberCount();
    for (std::uint32_t i = 1; i <= n; ++i) {
        const DynamicData& v = s.Value(AtPosition(i));
        switch (v.Kind()) {
        case TypeKind::BOOLEAN: t.Add(v.As<bool>()); break;
        case TypeKind::BYTE: t.Add(v.As<std::uint8_t>()); break;
        case TypeKind::INT16: t.Add(v.As<std::int16_t>()); break;
        case TypeKind::UINT16: t.Add(v.As<std::uint16_t>()); break;
        // An enumeration value is read as int32, so it adds its ordinal, such as 2 for BLUE.
        case TypeKind::INT32: case TypeKind::ENUMERATION: t.Add(v.As<std::int32_t>()); break;
        case TypeKind::UINT32: t.Add(v.As<std::uint32_t>()); break;
        // 64-bit integers are converted to double before being summed.
        case TypeKind::INT64: t.Add(static_cast<double>(v.As<std::int64_t>())); break;
        case TypeKind::UINT64: t.Add(static_cast<double>(v.As<std::uint64_t>())); break;
        case TypeKind::FLOAT32: t.Add(v.As<float>()); break;
        case TypeKind::FLOAT64: t.Add(v.As<double>()); break;
        case TypeKind::STRING: t.Add(v.AsString()); break;
        // Any kind without a case here, such as the nested structure or the sequence, is read by
        // recursion. Its digest is then added field by field.
        default: {
            const ReferenceDigest part = ReadMembers(v);
            t.values += part.values;
            t.sum += part.sum;
            t.textBytes += part.textBytes;
            break;
        }
        }
    }
    return t.Digest();
}

}  // namespace

DynamicTypePtr ReferenceType() {
    auto color = DynamicType::Enumeration("Color", {{"RED", 0}, {"GREEN", 1}, {"BLUE", 2}});
    auto nested = DynamicType::Structure("Nested", {{.name = "a", .type = P(TypeKind::INT32)},
                                                    {.name = "s", .type = DynamicType::String()},
                                                    {.name = "d", .type = P(TypeKind::FLOAT64)}});
    auto element = DynamicType::Structure("Element", {{.name = "id", .type = P(TypeKind::INT32)},
                                                      {.name = "x", .type = P(TypeKind::FLOAT64)},
                                                      {.name = "y", .type = P(TypeKind::FLOAT64)},
                                                      {.name = "flags", .type = P(TypeKind::UINT16)},
                                                      {.name = "tag", .type = DynamicType::String(16)}});
    // The order follows ReferenceKind from BOOLEAN to FLOAT64, with BYTE standing for OCTET. These
    // ten kinds are the only ones reaching the default case below.
    const TypeKind kinds[] = {TypeKind::BOOLEAN, TypeKind::BYTE,   TypeKind::INT16,   TypeKind::UINT16, TypeKind::INT32,
                              TypeKind::UINT32,  TypeKind::INT64,  TypeKind::UINT64,  TypeKind::FLOAT32, TypeKind::FLOAT64};
    std::vector<MemberDescriptor> members;
    for (int i = 0; i < kReferenceMembers; ++i) {
        DynamicTypePtr t;
        switch (ReferenceMemberKind(i)) {
        case ReferenceKind::STRING: t = DynamicType::String(); break;
        case ReferenceKind::ENUMERATION: t = color; break;
        case ReferenceKind::NESTED: t = nested; break;
        // The default case is reached only when i % 13 is below 10, so the index stays inside
        // kinds. For example, i = 14 gives 14 % 13 = 1, which is BYTE.
        default: t = P(kinds[i % kReferenceKindCount]); break;
        }
        members.push_back({.name = "m" + std::to_string(i), .type = t});
    }
    // The sequence comes after m0 to m49, so it sits at position kReferenceMembers + 1, which is
    // 51.
    members.push_back({.name = "items", .type = DynamicType::Sequence(element)});
    return DynamicType::Structure("Reference", std::move(members));
}

DynamicData ReferenceSample(const DynamicTypePtr& type) {
    DynamicData s(type);
    for (int i = 0; i < kReferenceMembers; ++i) {
        // Positions are 1-based, so member mi is at position i + 1.
        const MemberRef m = AtPosition(static_cast<std::uint32_t>(i + 1));
        switch (ReferenceMemberKind(i)) {
        case ReferenceKind::BOOLEAN: s.SetBoolean(m, i % 2 == 0); break;
        case ReferenceKind::OCTET: s.SetByte(m, static_cast<std::uint8_t>(i)); break;
        case ReferenceKind::INT16: s.SetInt16(m, static_cast<std::int16_t>(-i)); break;
        case ReferenceKind::UINT16: s.SetUInt16(m, static_cast<std::uint16_t>(i * 3)); break;
        case ReferenceKind::INT32: s.SetInt32(m, -i * 1000); break;
        case ReferenceKind::UINT32: s.SetUInt32(m, static_cast<std::uint32_t>(i) * 100000u); break;
        // For example, i = 6 is INT64 (6 % 13 = 6) and is set to -6 shifted left by 33.
        case ReferenceKind::INT64: s.SetInt64(m, -static_cast<std::int64_t>(i) << 33); break;
        case ReferenceKind::UINT64: s.SetUInt64(m, static_cast<std::uint64_t>(i) << 40); break;
        case ReferenceKind::FLOAT32: s.SetFloat32(m, static_cast<float>(i) / 4); break;
        case ReferenceKind::FLOAT64: s.SetFloat64(m, static_cast<double>(i) / 8); break;
        case ReferenceKind::STRING: s.SetString(m, "member text " + std::to_string(i)); break;
        // i % 3 yields 0, 1 or 2, the values that Color declares.
        case ReferenceKind::ENUMERATION: s.SetEnum(m, i % 3); break;
        case ReferenceKind::NESTED: {
            // Loan returns the nested member's data so that its fields are set in place.
            DynamicData& n = s.Loan(m);
            n.SetInt32("a", i);
            n.SetString("s", "nested " + std::to_string(i));
            n.SetFloat64("d", i * 0.5);
            break;
        }
        }
    }
    DynamicData& items = s.Loan("items");
    // The length is set first, so positions 1 to kReferenceElements exist before they are loaned.
    items.SetLength(kReferenceElements);
    for (std::uint32_t i = 1; i <= kReferenceElements; ++i) {
        DynamicData& e = items.Loan(AtPosition(i));
        e.SetInt32("id", static_cast<std::int32_t>(i));
        e.SetFloat64("x", i * 0.25);
        e.SetFloat64("y", -static_cast<double>(i));
        e.SetUInt16("flags", static_cast<std::uint16_t>(i & 0xFF));
        // The tag runs from "tag-100001" to "tag-101000", 10 characters each, which fits
        // string<16>.
        e.SetString("tag", "tag-" + std::to_string(100000 + i));
    }
    return s;
}

std::vector<std::uint8_t> ReferencePayload() {
    return ToCdrBuffer(ReferenceSample(ReferenceType()), {CdrVersion::XCDR1, true});
}

// The recursive reader does the work, so nested parts are counted the same way as top-level ones.
ReferenceDigest ReadEveryValue(const DynamicData& sample) { return ReadMembers(sample); }
