#pragma once

// Decoding and encoding of samples of dynamic types in XCDR1 (plain CDR, PL_CDR for mutable types)
// and XCDR2 (PLAIN_CDR2, DELIMITED_CDR2, PL_CDR2), either byte order.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "middleware/cdr/CdrError.h"
#include "middleware/cdr/Encapsulation.h"
#include "middleware/data/DynamicData.h"

namespace mw {

// Structures, unions and collections nested deeper than this are refused, so that a type's depth
// cannot exhaust the stack (the type loader refuses such types already).
inline constexpr int kMaxCdrNesting = kMaxContainerNesting;

struct CdrOptions {
    // Bytes per wide character: 2 (UTF-16 code units, XTypes) or 4 (UTF-32, as Fast DDS 2.x writes a
    // wchar and each character of a wstring, whose length then counts characters).
    std::uint8_t wcharSize = 2;
};

// Memory a decode may give to the elements of the sequences it reads, each element counted at the
// size of its type's default value (DefaultValueMemory): kDecodeMemoryPerByte bytes per byte of
// serialized data plus kDecodeMemoryFloor. Beyond it the decode fails with a CdrError, so that a few
// bytes announcing many empty elements of a large type cannot take gigabytes.
inline constexpr std::uint64_t kDecodeMemoryPerByte = 256;
inline constexpr std::uint64_t kDecodeMemoryFloor = 16u << 20;
// Bytes a default value of the type takes (a union counted with its largest member), saturating.
std::uint64_t DefaultValueMemory(const DynamicType& type);

// Decodes serialized data that begins with its encapsulation header into a new sample.
DynamicData FromCdrBuffer(DynamicTypePtr type, std::span<const std::uint8_t> data, const CdrOptions& options = {});
// The same into an existing sample of the type, reusing its storage; the sample is fully overwritten.
void FromCdrBuffer(std::span<const std::uint8_t> data, DynamicData& sample, const CdrOptions& options = {});
// Decodes a body without encapsulation header.
void DecodeCdrBody(std::span<const std::uint8_t> body, Encoding encoding, DynamicData& sample,
                   const CdrOptions& options = {});
// Decodes a value from the start of `body`, whatever bytes follow it (a key hash pads its key with zeros).
void DecodeCdrPrefix(std::span<const std::uint8_t> body, Encoding encoding, DynamicData& sample,
                     const CdrOptions& options = {});

// Serializes a sample with its encapsulation header (the id follows the version, byte order and the
// top-level type's extensibility), padded to a multiple of 4 bytes with the padding in the options.
std::vector<std::uint8_t> ToCdrBuffer(const DynamicData& sample, Encoding encoding, const CdrOptions& options = {});
// Appends the body only.
void EncodeCdrBody(const DynamicData& sample, Encoding encoding, std::vector<std::uint8_t>& out,
                   const CdrOptions& options = {});

using KeyHash = std::array<std::uint8_t, 16>;
// The XTypes key hash: key members as big-endian XCDR2, zero-padded when the key can never exceed 16
// bytes, else their MD5. All zeros for a type without key.
KeyHash ComputeKeyHash(const DynamicData& sample);
// Whether the key hash of a keyed structure type is its key itself (the key never exceeds 16 bytes).
bool KeyHashHoldsKey(const DynamicType& type);
// The key members as big-endian XCDR2 (the input of the key hash). With XCDR1 alignment, 8-byte members
// are aligned to 8 bytes, as some writers compute their key hash.
std::vector<std::uint8_t> SerializeKey(const DynamicData& sample, CdrVersion alignment = CdrVersion::XCDR2);

}  // namespace mw
