/*
 * Turns a writer GUID in hexadecimal text into its database key: digit pairs fill sixteen bytes,
 * whose first twelve become the prefix words and last four the entity id.
 */
#include "passive/engine/WriterGuidText.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("Invalid input string");
}

}  // namespace

RTPSGuidKey ParseWriterGuidText(const std::string& text) {
    std::array<std::uint8_t, 16> guid{};
    if (text.size() > 2 * guid.size()) throw std::invalid_argument("Invalid input string");
    // Stops before an unpaired last digit, so "abc" sets byte 0 to 0xab and ignores 'c'.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        guid[i / 2] = static_cast<std::uint8_t>(HexDigit(text[i]) << 4 | HexDigit(text[i + 1]));
    }
    RTPSGuidKey key;
    // The prefix words as the RTPS header parser reads them: in the host's order, unconverted.
    std::memcpy(&key.hostId, guid.data(), 4);
    std::memcpy(&key.appId, guid.data() + 4, 4);
    std::memcpy(&key.instanceId, guid.data() + 8, 4);
    // Unlike the prefix, built most significant byte first: bytes 00 00 01 c2 give 0x1c2 on any
    // host.
    key.entityId = std::uint32_t{guid[12]} << 24 | std::uint32_t{guid[13]} << 16 | std::uint32_t{guid[14]} << 8 | guid[15];
    return key;
}
