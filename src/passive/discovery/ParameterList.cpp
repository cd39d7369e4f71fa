/*
 * Reads DDS-RTPS parameter lists: Walk steps through 4-byte id and length headers and hands each
 * value to a visitor as a view into the list, and the other helpers turn one value into a string,
 * a word or an entity id.
 */
#include "passive/discovery/ParameterList.h"

#include <algorithm>
#include <cstddef>

#include "core/wire/ByteOrder.h"

namespace parameter_list {

void Walk(std::span<const std::uint8_t> list, bool bigEndian, const std::function<void(const Parameter&)>& visit) {
    std::size_t offset = 0;
    // The subtraction cannot wrap, because offset only moves to valueStart + length, which the
    // length check keeps within the list.
    while (list.size() - offset >= 4) {
        const std::uint16_t id = wire::Read16(list.data() + offset, bigEndian);
        const std::uint16_t length = wire::Read16(list.data() + offset + 2, bigEndian);
        if (id == kSentinel) return;
        const std::size_t valueStart = offset + 4;
        // A value that would run past the list ends the walk, so no parameter after a truncated
        // one is visited.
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

std::uint32_t Word(std::span<const std::uint8_t> value, bool bigEndian) { return wire::Read32(value.data(), bigEndian); }

std::uint32_t EntityIdOfGuid(std::span<const std::uint8_t> value) { return Word(value.subspan(12, 4), true); }

bool DefinesVendorParameters(std::uint16_t vendorId) { return vendorId == 0x0101 || vendorId == 0x010A; }

}  // namespace parameter_list
