#pragma once

// Turns one captured Ethernet frame into the RTPS message it carries, or drops it with a log
// record: IPv4 header at byte 14, UDP only, fragments joined, payload beginning with "RTPS".
// Nothing is read beyond the captured bytes. One instance per capture, used by its one thread.

#include <cstdint>
#include <memory>
#include <span>

#include "passive/wire/IPFragmentsHandler.h"
#include "passive/wire/PacketRecords.h"

class FramePipeline {
public:
    static constexpr std::size_t kEthernetHeader = 14;

    FramePipeline() = default;
    explicit FramePipeline(const IPFragmentsHandler::Limits& reassembly) : fragments(reassembly) {}

    // `records` is a fresh frame whose packet header the caller has filled; the pipeline fills the
    // rest, and the message refers to it. A dropped frame's records are simply let go.
    std::shared_ptr<RTPSMessage> Process(std::span<const std::uint8_t> frame,
                                         const std::shared_ptr<FrameRecords>& records);

    IPFragmentsHandler& Fragments() { return fragments; }

private:
    IPFragmentsHandler fragments;
};
