#pragma once

// A transport over another one (UDPv4) that refuses fragmented samples claiming more bytes than their
// writer's bound (SampleSizeBounds) before Fast DDS reserves memory for them. Each such DATA_FRAG is
// replaced by a GAP of its sequence number, as Fast DDS itself answers a sample its history will never
// accept: a reliable reader then neither asks for the sample again nor waits for it, and the writer's
// later samples are delivered. Every other byte goes through as received.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>

#include "middleware/sample/SampleInfo.h"

namespace mw {

class SampleSizeBounds;

// Whether a writer's sample of that many bytes is refused.
using SizeRefusal = std::function<bool(const Guid& writer, std::uint32_t claimedSize)>;

// The RTPS message with every DATA_FRAG that `refuses` turns down replaced by a GAP, or nullopt when
// there is none (the message is then used as received). Malformed messages are left to the check
// before Fast DDS (WellFormedTransport.h).
std::optional<std::vector<std::uint8_t>> RefuseOversizeFragments(std::span<const std::uint8_t> message,
                                                                 const SizeRefusal& refuses);

struct SampleSizeTransportDescriptor : public eprosima::fastdds::rtps::ChainingTransportDescriptor {
    SampleSizeTransportDescriptor(std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> lowLevel,
                                  std::shared_ptr<SampleSizeBounds> sampleBounds)
        : ChainingTransportDescriptor(std::move(lowLevel)), bounds(std::move(sampleBounds))
    {
    }

    eprosima::fastdds::rtps::TransportInterface* create_transport() const override;

    std::shared_ptr<SampleSizeBounds> bounds;
};

}  // namespace mw
