#pragma once

// A transport over another one (UDPv4), the last layer before Fast DDS, that hands Fast DDS 2.9.1 only
// submessages it reads safely. Each submessage Fast DDS parses (DATA, DATA_FRAG, HEARTBEAT, GAP,
// ACKNACK, NACK_FRAG, HEARTBEAT_FRAG, INFO_TS, INFO_SRC, INFO_DST) is checked against the RTPS 2.x
// wire format: its fixed fields present, octetsToInlineQos, an inline QoS parameter list with lengths
// of whole words that ends in its sentinel, a payload where the flags promise one, a DATA_FRAG's
// fragment numbers, count, size and sample size that agree with each other and with the bytes present,
// sets of at most 256 bits with their bitmaps. One that fails is left out and the rest of the message
// kept; one whose length cannot be trusted, or a malformed INFO_* (which the submessages after it
// depend on), ends the message there. Key-only DATA_FRAGs are replaced by a GAP (see the .cpp). The
// fragments of each sample keep one geometry, which Fast DDS's bookkeeping fits (FragmentGeometry.h),
// and HEARTBEATs and GAPs move writers on by bounded steps (SequenceJumps.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>

#include "middleware/transport/udp/FragmentGeometry.h"
#include "middleware/transport/udp/PaddedSamples.h"
#include "middleware/transport/udp/SenderDrops.h"
#include "middleware/transport/udp/WriterNumbering.h"

namespace mw {

// Told of each submessage left out: its sender's GUID prefix and what it was.
using MalformedNote = std::function<void(const SenderDrops::Prefix& sender, const std::string& what)>;

// The RTPS message with the submessages Fast DDS must not read left out, or nullopt when every one
// passes (the message is then used as received). Not an RTPS message: nullopt (Fast DDS ignores it).
// `fragments` keeps the geometry of the fragmented samples seen.
std::optional<std::vector<std::uint8_t>> KeepWellFormed(std::span<const std::uint8_t> message, const MalformedNote& note,
                                                        FragmentGeometry& fragments);

struct WellFormedTransportDescriptor : public eprosima::fastdds::rtps::ChainingTransportDescriptor {
    WellFormedTransportDescriptor(std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> lowLevel,
                                  std::shared_ptr<SenderDrops> senderDrops, std::shared_ptr<PaddedSamples> paddedSamples,
                                  std::shared_ptr<WriterNumbering> writerNumbering)
        : ChainingTransportDescriptor(std::move(lowLevel)),
          drops(std::move(senderDrops)),
          padded(std::move(paddedSamples)),
          numbering(std::move(writerNumbering))
    {
    }

    eprosima::fastdds::rtps::TransportInterface* create_transport() const override;

    std::shared_ptr<SenderDrops> drops;
    // Shared with the participant's readers, which take padded samples at their true size.
    std::shared_ptr<PaddedSamples> padded;
    // Shared with the participant's discovery and readers (WriterNumbering.h).
    std::shared_ptr<WriterNumbering> numbering;
};

}  // namespace mw
