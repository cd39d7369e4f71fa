#pragma once

// Layout rules shared by the decoder, the encoder and the key hash.

#include <cstddef>

#include "middleware/cdr/Cdr.h"

namespace mw {

// Bytes of one primitive or enumeration value on the wire.
std::size_t WireSize(const DynamicType& type, CdrVersion version, const CdrOptions& options);
// XCDR2 puts a DHEADER in front of collections whose elements are not primitives. Enumerations count as
// non-primitive here, as Cyclone DDS writes them.
inline bool CollectionHasDHeader(const DynamicType& element) { return !IsPrimitive(element.Kind()); }
// A lower bound of the bytes any value of the type takes (used to check element counts).
std::size_t MinWireSize(const DynamicType& type, CdrVersion version, const CdrOptions& options);
inline std::size_t MaxAlignOf(CdrVersion version) { return version == CdrVersion::XCDR1 ? 8 : 4; }

// XCDR1 parameter ids.
inline constexpr std::uint16_t kPidExtended = 0x3F01;
inline constexpr std::uint16_t kPidListEnd = 0x3F02;
inline constexpr std::uint16_t kPidMustUnderstand = 0x4000;
inline constexpr std::uint16_t kPidIdMask = 0x3FFF;
// XCDR2 EMHEADER fields.
inline constexpr std::uint32_t kEmMustUnderstand = 0x80000000u;
inline constexpr std::uint32_t kEmIdMask = 0x0FFFFFFFu;

}  // namespace mw
