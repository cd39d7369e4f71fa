#pragma once

// The 4-byte encapsulation header in front of serialized data: a big-endian representation id and
// two option bytes whose low two bits count the padding bytes at the end.

#include <cstdint>
#include <optional>

namespace mw {

enum class CdrVersion : std::uint8_t { XCDR1 = 1, XCDR2 = 2 };

// Representation ids (XTypes 7.6.3.1.2: CDR_BE, CDR_LE, PL_CDR_BE, PL_CDR_LE, CDR2_BE, CDR2_LE, D_CDR2_BE,
// D_CDR2_LE, PL_CDR2_BE, PL_CDR2_LE); named apart from the macros DDS implementations define for them.
enum class EncapsulationId : std::uint16_t {
    XCDR1_PLAIN_BE = 0x0000,
    XCDR1_PLAIN_LE = 0x0001,
    XCDR1_PL_BE = 0x0002,
    XCDR1_PL_LE = 0x0003,
    XCDR2_PLAIN_BE = 0x0006,
    XCDR2_PLAIN_LE = 0x0007,
    XCDR2_DELIMITED_BE = 0x0008,
    XCDR2_DELIMITED_LE = 0x0009,
    XCDR2_PL_BE = 0x000a,
    XCDR2_PL_LE = 0x000b,
};

struct Encoding {
    CdrVersion version = CdrVersion::XCDR1;
    bool littleEndian = true;
};

// Encoding of a representation id; nullopt for ids that are not CDR (XML, unknown).
std::optional<Encoding> EncodingOf(std::uint16_t representationId);

}  // namespace mw
