#pragma once

// MD5 (RFC 1321), needed only for the XTypes key hash of keys that can exceed 16 bytes.

#include <array>
#include <cstdint>
#include <span>

namespace mw {

std::array<std::uint8_t, 16> Md5(std::span<const std::uint8_t> data);

}  // namespace mw
