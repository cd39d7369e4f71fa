#pragma once

// The 4-byte encapsulation header in front of serialized data: a big-endian representation id and
// two option bytes whose low two bits count the padding bytes at the end.

#include <cstdint>
#include <optional>

namespace mw {

enum class CdrVersion : std::uint8_t { XCDR1 = 1, XCDR2 = 2 };

enum class EncapsulationId : std::uint16_t {
    CDR_BE = 0x0000,
    CDR_LE = 0x0001,
    PL_CDR_BE = 0x0002,
    PL_CDR_LE = 0x0003,
    CDR2_BE = 0x0006,
    CDR2_LE = 0x0007,
    D_CDR2_BE = 0x0008,
    D_CDR2_LE = 0x0009,
    PL_CDR2_BE = 0x000a,
    PL_CDR2_LE = 0x000b,
};

struct Encoding {
    CdrVersion version = CdrVersion::XCDR1;
    bool littleEndian = true;
};

// Encoding of a representation id; nullopt for ids that are not CDR (XML, unknown).
std::optional<Encoding> EncodingOf(std::uint16_t representationId);

}  // namespace mw
