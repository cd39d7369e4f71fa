#pragma once

// RTPS messages made up for the receive queue's tests: a header, then submessages with the fields the
// queue reads (writer, sequence number) and zeroed bodies otherwise.

#include <cstdint>
#include <cstring>
#include <vector>

namespace mw::testing {

class TrafficMessage {
public:
    // A header whose GUID prefix begins with `participant`, with `number` in place of its protocol
    // version and vendor (which the queue does not read), to tell the datagram apart in a test.
    explicit TrafficMessage(std::uint8_t participant = 0, std::uint32_t number = 0)
    {
        bytes = {'R', 'T', 'P', 'S'};
        bytes.resize(20);
        std::memcpy(&bytes[4], &number, sizeof number);
        bytes[8] = participant;
    }

    // A submessage of `length` zeroed bytes.
    TrafficMessage& Add(std::uint8_t id, std::uint16_t length, bool little = true)
    {
        bytes.push_back(id);
        bytes.push_back(little ? 1 : 0);
        bytes.push_back(static_cast<std::uint8_t>(little ? length & 0xFF : length >> 8));
        bytes.push_back(static_cast<std::uint8_t>(little ? length >> 8 : length & 0xFF));
        at_ = bytes.size();
        bytes.resize(bytes.size() + length);
        little_ = little;
        return *this;
    }
    TrafficMessage& Data(std::uint32_t writer, std::uint64_t number, bool little = true)
    {
        return Add(0x15, 64, little).Put32(8, writer).PutNumber(12, number);
    }
    TrafficMessage& DataFrag(std::uint32_t writer, std::uint64_t number)
    {
        return Add(0x16, 64).Put32(8, writer).PutNumber(12, number);
    }
    TrafficMessage& Gap(std::uint32_t writer, std::uint64_t start)
    {
        return Add(0x08, 28).Put32(4, writer).PutNumber(8, start).PutNumber(16, start + 1);
    }
    TrafficMessage& Heartbeat(std::uint32_t writer, bool little = true)
    {
        return Add(0x07, 28, little).Put32(4, writer);
    }
    TrafficMessage& InfoSource(std::uint8_t participant)
    {
        Add(0x0C, 20);
        bytes[at_ + 8] = participant;
        return *this;
    }

    std::vector<std::uint8_t> bytes;

private:
    // Writes into the body of the latest submessage, in its byte order (the writer's entity id as is).
    TrafficMessage& Put32(std::size_t offset, std::uint32_t value)
    {
        std::memcpy(&bytes[at_ + offset], &value, sizeof value);
        return *this;
    }
    TrafficMessage& PutNumber(std::size_t offset, std::uint64_t number)
    {
        const auto high = static_cast<std::uint32_t>(number >> 32);
        const auto low = static_cast<std::uint32_t>(number);
        for (int i = 0; i < 4; ++i) {
            bytes[at_ + offset + i] = static_cast<std::uint8_t>(high >> (little_ ? 8 * i : 24 - 8 * i));
            bytes[at_ + offset + 4 + i] = static_cast<std::uint8_t>(low >> (little_ ? 8 * i : 24 - 8 * i));
        }
        return *this;
    }

    std::size_t at_ = 0;
    bool little_ = true;
};

}  // namespace mw::testing
