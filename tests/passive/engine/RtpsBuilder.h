#pragma once

// Builds RTPS messages for tests: a header with a vendor and GUID prefix, then INFO_TS and DATA
// sub-messages (little-endian, flag E set), with discovery parameter lists and CDR payloads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "passive/wire/PacketRecords.h"

namespace rtpsbuild {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Put32BigEndian(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A parameter list in little-endian order, each value padded to 4 bytes, closed by PID_SENTINEL.
class ParameterList {
public:
    ParameterList& Add(std::uint16_t id, const Bytes& value, std::int32_t declaredLength = -1) {
        Put16(bytes, id);
        Bytes padded = value;
        while (padded.size() % 4 != 0) padded.push_back(0);
        Put16(bytes, static_cast<std::uint16_t>(declaredLength >= 0 ? declaredLength : static_cast<int>(padded.size())));
        bytes.insert(bytes.end(), padded.begin(), padded.end());
        return *this;
    }
    ParameterList& String(std::uint16_t id, const std::string& text) {
        Bytes value;
        Put32(value, static_cast<std::uint32_t>(text.size() + 1));
        value.insert(value.end(), text.begin(), text.end());
        value.push_back(0);
        return Add(id, value);
    }
    ParameterList& Guid(std::uint16_t id, const Bytes& prefix, std::uint32_t entity) {
        Bytes value = prefix;
        Put32BigEndian(value, entity);
        return Add(id, value);
    }
    // The serialized data: PL_CDR_LE encapsulation, the list, the sentinel.
    Bytes Serialized() const {
        Bytes out = {0x00, 0x03, 0x00, 0x00};
        const Bytes list = Closed();
        out.insert(out.end(), list.begin(), list.end());
        return out;
    }
    // The list and the sentinel, as inline QoS.
    Bytes Closed() const {
        Bytes out = bytes;
        Put16(out, 0x0001);
        Put16(out, 0);
        return out;
    }

private:
    Bytes bytes;
};

// A KeyedSeq sample (seq, keyval, sequence of octets) as CDR_LE serialized data.
inline Bytes KeyedSeq(std::uint32_t seq, std::uint32_t key, const Bytes& baggage) {
    Bytes out = {0x00, 0x01, 0x00, 0x00};
    Put32(out, seq);
    Put32(out, key);
    Put32(out, static_cast<std::uint32_t>(baggage.size()));
    out.insert(out.end(), baggage.begin(), baggage.end());
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
}

class Message {
public:
    Message(std::uint16_t vendor, Bytes guidPrefix) : prefix(std::move(guidPrefix)) {
        bytes = {'R', 'T', 'P', 'S', 2, 1, static_cast<std::uint8_t>(vendor >> 8), static_cast<std::uint8_t>(vendor)};
        bytes.insert(bytes.end(), prefix.begin(), prefix.end());
    }
    Message& InfoTs(std::uint32_t seconds, std::uint32_t fraction) {
        bytes.insert(bytes.end(), {0x09, 0x01});
        Put16(bytes, 8);
        Put32(bytes, seconds);
        Put32(bytes, fraction);
        return *this;
    }
    // flags: E is always set; D (0x04) when data is given and withData holds.
    Message& Data(std::uint32_t writer, std::int64_t sequence, const Bytes& data, bool withData = true) {
        const std::uint8_t flags = static_cast<std::uint8_t>(0x01 | (withData ? 0x04 : 0x00));
        bytes.insert(bytes.end(), {0x15, flags});
        Put16(bytes, static_cast<std::uint16_t>(20 + (withData ? data.size() : 0)));
        Put16(bytes, 0);
        Put16(bytes, 16);
        Put32BigEndian(bytes, 0);
        Put32BigEndian(bytes, writer);
        Put32(bytes, static_cast<std::uint32_t>(sequence >> 32));
        Put32(bytes, static_cast<std::uint32_t>(sequence));
        if (withData) bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    // A DATA with inline QoS (a closed parameter list) and, when given, a serialized key (flag K)
    // and no data: how entities and instances are disposed and unregistered.
    Message& DataWithQos(std::uint32_t writer, std::int64_t sequence, const Bytes& inlineQos, const Bytes& key = {}) {
        const std::uint8_t flags = static_cast<std::uint8_t>(0x01 | 0x02 | (key.empty() ? 0x00 : 0x08));
        bytes.insert(bytes.end(), {0x15, flags});
        Put16(bytes, static_cast<std::uint16_t>(20 + inlineQos.size() + key.size()));
        Put16(bytes, 0);
        Put16(bytes, 16);
        Put32BigEndian(bytes, 0);
        Put32BigEndian(bytes, writer);
        Put32(bytes, static_cast<std::uint32_t>(sequence >> 32));
        Put32(bytes, static_cast<std::uint32_t>(sequence));
        bytes.insert(bytes.end(), inlineQos.begin(), inlineQos.end());
        bytes.insert(bytes.end(), key.begin(), key.end());
        return *this;
    }
    Message& Raw(const Bytes& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }

    std::shared_ptr<RTPSMessage> Build() const {
        auto packet = std::make_shared<PacketHeader>();
        packet->ts_sec = 1700000000;
        auto ip = std::make_shared<IPHeader>();
        ip->version = 4;
        ip->header_length = 20;
        ip->src_ip = "10.0.0.1";
        ip->dst_ip = "10.0.0.2";
        auto udp = std::make_shared<UDPHeader>();
        udp->src_port = 7410;
        udp->dst_port = 7411;
        udp->length = static_cast<std::uint16_t>(bytes.size() + 8);
        return std::make_shared<RTPSMessage>(packet, ip, udp, std::make_shared<ByteVector>(bytes.begin(), bytes.end()));
    }

    Bytes prefix;
    Bytes bytes;
};

}  // namespace rtpsbuild
