#pragma once

// The engine numbers each capture it starts (a live adapter or a recording) from 1; every frame
// carries the number of the capture that took it, and so does each record made from the frame.

#include <cstdint>
#include <memory>

#include "passive/wire/PacketRecords.h"

using CaptureNumber = std::uint32_t;

// Records of no capture: writers declared by the caller, messages handed to the queue directly.
inline constexpr CaptureNumber kNoCapture = 0;

inline CaptureNumber CaptureOf(const std::shared_ptr<PacketHeader>& packet) {
    return packet ? packet->capture : kNoCapture;
}
