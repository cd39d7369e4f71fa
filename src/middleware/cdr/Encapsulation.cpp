/*
 * Maps a representation id to its CDR version and byte order. The plain, parameter-list and
 * delimited ids of one version and endianness share one Encoding, and any other id, including one
 * that matches no enumerator after the cast, yields nullopt.
 */
#include "middleware/cdr/Encapsulation.h"

namespace mw {

std::optional<Encoding> EncodingOf(std::uint16_t id) {
    switch (static_cast<EncapsulationId>(id)) {
    case EncapsulationId::XCDR1_PLAIN_BE: case EncapsulationId::XCDR1_PL_BE: return Encoding{CdrVersion::XCDR1, false};
    case EncapsulationId::XCDR1_PLAIN_LE: case EncapsulationId::XCDR1_PL_LE: return Encoding{CdrVersion::XCDR1, true};
    case EncapsulationId::XCDR2_PLAIN_BE: case EncapsulationId::XCDR2_DELIMITED_BE: case EncapsulationId::XCDR2_PL_BE:
        return Encoding{CdrVersion::XCDR2, false};
    case EncapsulationId::XCDR2_PLAIN_LE: case EncapsulationId::XCDR2_DELIMITED_LE: case EncapsulationId::XCDR2_PL_LE:
        return Encoding{CdrVersion::XCDR2, true};
    }
    return std::nullopt;
}

}  // namespace mw
