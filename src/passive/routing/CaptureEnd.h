#pragma once

// The record a capture hands to the RTPS queue after its last message: a message without bytes,
// whose packet header names the capture. The router takes it in queue order, so by then it has
// handed on every message of the capture, and the capture lets go of the entities it held.

#include <memory>
#include <optional>

#include "passive/db/CaptureNumber.h"
#include "passive/wire/PacketRecords.h"

inline std::shared_ptr<RTPSMessage> CaptureEndRecord(CaptureNumber capture) {
    auto packet = std::make_shared<PacketHeader>();
    packet->capture = capture;
    auto message = std::make_shared<RTPSMessage>();
    message->packetHeader = std::move(packet);
    return message;
}

// The capture whose end the message marks; nothing for any other message.
inline std::optional<CaptureNumber> EndedCapture(const RTPSMessage& message) {
    if (message.payload || message.unparsedFrame || !message.packetHeader) return std::nullopt;
    return message.packetHeader->capture;
}
