#include "middleware/cdr/Encapsulation.h"

namespace mw {

std::optional<Encoding> EncodingOf(std::uint16_t id) {
    switch (static_cast<EncapsulationId>(id)) {
    case EncapsulationId::CDR_BE: case EncapsulationId::PL_CDR_BE: return Encoding{CdrVersion::XCDR1, false};
    case EncapsulationId::CDR_LE: case EncapsulationId::PL_CDR_LE: return Encoding{CdrVersion::XCDR1, true};
    case EncapsulationId::CDR2_BE: case EncapsulationId::D_CDR2_BE: case EncapsulationId::PL_CDR2_BE:
        return Encoding{CdrVersion::XCDR2, false};
    case EncapsulationId::CDR2_LE: case EncapsulationId::D_CDR2_LE: case EncapsulationId::PL_CDR2_LE:
        return Encoding{CdrVersion::XCDR2, true};
    }
    return std::nullopt;
}

}  // namespace mw
