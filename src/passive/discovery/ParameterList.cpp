#include "passive/discovery/ParameterList.h"

#include <algorithm>
#include <cstddef>

namespace parameter_list {

namespace {

std::uint16_t Half(const std::uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

}  // namespace

void Walk(std::span<const std::uint8_t> list, bool bigEndian, const std::function<void(const Parameter&)>& visit) {
    std::size_t offset = 0;
    while (list.size() - offset >= 4) {
        const std::uint16_t id = Half(list.data() + offset, bigEndian);
        const std::uint16_t length = Half(list.data() + offset + 2, bigEndian);
        if (id == kSentinel) return;
        const std::size_t valueStart = offset + 4;
        if (length > list.size() - valueStart) return;
        visit(Parameter{id, list.subspan(valueStart, length)});
        offset = valueStart + length;
    }
}

std::string StringValue(std::span<const std::uint8_t> value) {
    if (value.size() < 4) return {};
    const auto text = value.subspan(4);
    const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
    return std::string(text.begin(), end);
}

std::uint32_t Word(std::span<const std::uint8_t> value, bool bigEndian) {
    const std::uint8_t* p = value.data();
    return bigEndian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                     : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
}

std::uint32_t EntityIdOfGuid(std::span<const std::uint8_t> value) { return Word(value.subspan(12, 4), true); }

bool DefinesVendorParameters(std::uint16_t vendorId) { return vendorId == 0x0101 || vendorId == 0x010A; }

}  // namespace parameter_list
