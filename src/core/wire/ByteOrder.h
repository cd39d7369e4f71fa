#pragma once

// Reads of wire integers from bytes the caller has bounds-checked. Header-only, so that the
// passive parsers and the DDS transport share it without depending on each other.

#include <cstdint>

namespace wire {

inline std::uint16_t Read16(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

inline std::uint32_t Read32(const std::uint8_t* p, bool bigEndian) {
    const std::uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    return bigEndian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3 : (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
}

}  // namespace wire
