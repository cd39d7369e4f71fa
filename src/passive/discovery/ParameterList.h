#pragma once

// The walk of a discovery parameter list (DDS-RTPS ParameterList) inside the serialized data of its
// DATA sub-message: the walk never leaves that data, and stops at PID_SENTINEL, at a header that does
// not fit, or at a value that would end past the data.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace parameter_list {

inline constexpr std::uint16_t kSentinel = 0x0001;

struct Parameter {
    std::uint16_t id;
    std::span<const std::uint8_t> value;
};

// Calls visit for each parameter in list order; ids and lengths in the given byte order.
void Walk(std::span<const std::uint8_t> list, bool bigEndian, const std::function<void(const Parameter&)>& visit);

// A string parameter: the bytes from value offset 4 up to the first NUL or the value's end (the CDR
// length in front is not trusted); empty for a value shorter than 4 bytes.
std::string StringValue(std::span<const std::uint8_t> value);

// A 32-bit value in the given byte order; the value holds at least 4 bytes.
std::uint32_t Word(std::span<const std::uint8_t> value, bool bigEndian);

// The 4 bytes of an entity id (value bytes 12 to 15 of a GUID parameter) as a big-endian number.
std::uint32_t EntityIdOfGuid(std::span<const std::uint8_t> value);

// The bytes behind the 4-byte encapsulation header of serialized data; empty when there are none.
inline std::span<const std::uint8_t> BehindEncapsulation(std::span<const std::uint8_t> data) {
    return data.size() < 4 ? std::span<const std::uint8_t>() : data.subspan(4);
}

// Vendors that define the parameter ids from 0x8000 on that discovery reads.
bool DefinesVendorParameters(std::uint16_t vendorId);

}  // namespace parameter_list
