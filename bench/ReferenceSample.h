#pragma once

// The reference sample of the decoding benchmarks: a structure of 50 members cycling through the
// primitive kinds, strings, an enumeration and a nested structure, followed by a sequence of 1000
// structures. Shared by the benchmarks that need a realistic sample.

#include <cstdint>
#include <string_view>
#include <vector>

#include "middleware/data/DynamicData.h"

inline constexpr int kReferenceMembers = 50;
inline constexpr std::uint32_t kReferenceElements = 1000;

// The kind of top-level member i (< kReferenceMembers) cycles through these.
enum class ReferenceKind {
    BOOLEAN, OCTET, INT16, UINT16, INT32, UINT32, INT64, UINT64, FLOAT32, FLOAT64, STRING, ENUMERATION, NESTED,
};
inline constexpr int kReferenceKindCount = 13;
inline ReferenceKind ReferenceMemberKind(int i) { return static_cast<ReferenceKind>(i % kReferenceKindCount); }

// Reference { m0 ... m49; sequence<Element> items; }, Element { int32 id; float64 x; float64 y;
// uint16 flags; string<16> tag; }, Nested { int32 a; string s; float64 d; }, enum Color { RED, GREEN, BLUE }.
mw::DynamicTypePtr ReferenceType();
mw::DynamicData ReferenceSample(const mw::DynamicTypePtr& type);
// The sample as XCDR1 little-endian with its encapsulation header.
std::vector<std::uint8_t> ReferencePayload();

// What reading every value of a sample found; two readers of the same sample must agree.
struct ReferenceDigest {
    std::uint64_t values = 0;
    double sum = 0;
    std::uint64_t textBytes = 0;
    bool operator==(const ReferenceDigest&) const = default;
};
ReferenceDigest ReadEveryValue(const mw::DynamicData& sample);

// Running totals for a reader, kept in a local of the reading function: a digest returned by value
// lives in the caller's memory, and each addition would then wait on the store of the previous one.
struct ReferenceTotals {
    std::uint64_t values = 0;
    double sum = 0;
    std::uint64_t textBytes = 0;
    void Add(double v) {
        ++values;
        sum += v;
    }
    void Add(std::string_view text) {
        ++values;
        textBytes += text.size();
    }
    ReferenceDigest Digest() const { return {values, sum, textBytes}; }
};
