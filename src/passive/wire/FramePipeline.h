#pragma once

// Turns one captured Ethernet frame into the RTPS message it carries, or drops it with a log
// record: IPv4 header at byte 14, UDP only, fragments joined, payload beginning with "RTPS".
// Nothing is read beyond the captured bytes. One instance per capture, used by its one thread.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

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

    // Process, except that a frame that is not an IPv4 fragment, which needs nothing of what the
    // pipeline holds, is only copied: a message to be parsed later, on any thread, by Parsed. The
    // capture thread then does no more per frame than it must do in order.
    std::shared_ptr<RTPSMessage> ProcessOrDefer(std::span<const std::uint8_t> frame,
                                                const std::shared_ptr<FrameRecords>& records);

    // The message itself, or for a deferred frame the message it carries (the frame's records
    // filled in), or nothing for a frame that carries none (with a log record, as Process).
    static std::shared_ptr<RTPSMessage> Parsed(std::shared_ptr<RTPSMessage> message);
    // Parsed for a caller that takes the message apart at once: a deferred frame's message is filled
    // into `parsed` rather than a block of its own. The message to read (`message` itself, or
    // `parsed`), or nullptr.
    static const RTPSMessage* ParsedInto(const std::shared_ptr<RTPSMessage>& message, RTPSMessage& parsed);

    // The bytes of an RTPS message that `message`, handed over by ProcessOrDefer for `frame`, holds:
    // for a frame not yet parsed, what follows its IPv4 and UDP headers, unchecked (empty when they
    // do not fit). Enough to weigh a message before it is taken apart.
    static std::span<const std::uint8_t> RtpsBytesOf(const RTPSMessage& message, std::span<const std::uint8_t> frame);

    IPFragmentsHandler& Fragments() { return fragments; }

private:
    IPFragmentsHandler fragments;
};
