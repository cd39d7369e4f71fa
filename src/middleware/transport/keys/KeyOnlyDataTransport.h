#pragma once

// A transport over another one (UDPv4) that files the key-only data of remote writers (a dispose or
// unregister carrying its key serialized) under the key hash of that key, before Fast DDS reads the
// message: Fast DDS 2.9 would take a serialized key of up to 16 bytes for the key hash itself and
// ignore a longer one (see RemoteKeys). Such a DATA submessage is rewritten to carry the key hash in
// its inline QoS and no payload; every other byte goes through as received. The key of a DATA that
// disposes or unregisters with the whole sample is read from that sample.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>

#include "middleware/sample/SampleInfo.h"
#include "middleware/transport/keys/KeyFragments.h"

namespace mw {

// Answers the key hash of a writer's serialized key (nullopt: leave the submessage as it is). The
// vendor id is that of the message's sender; sentHash is the key hash the inline QoS holds, if any;
// unregisters tells whether its status info unregisters the instance.
using KeyReader = std::function<std::optional<std::array<std::uint8_t, 16>>(
    const Guid& writer, const SequenceNumber& sequence, std::span<const std::uint8_t> serializedKey,
    std::uint16_t vendorId, const std::optional<std::array<std::uint8_t, 16>>& sentHash, bool unregisters)>;

// Takes the serialized sample of a DATA that disposes or unregisters its instance with the whole sample
// (a write-dispose), whose data Fast DDS does not hand to the reader.
using SampleReader = std::function<void(const Guid& writer, const SequenceNumber& sequence,
                                        std::span<const std::uint8_t> serialized, std::uint16_t vendorId, bool unregisters)>;

// Told of a DATA_FRAG whose inline QoS disposes or unregisters its instance with the whole sample (a
// write-dispose of a sample in fragments), which Fast DDS takes for alive data.
using DisposingFragment = std::function<void(const Guid& writer, const SequenceNumber& sequence, std::uint16_t vendorId,
                                             bool disposes, bool unregisters)>;

// The RTPS message with every key-only DATA submessage that `read` answers rewritten, or nullopt when
// none is (the message is then used as received). Each DATA with data that disposes or unregisters
// goes to `readSample`, unchanged. With `fragments`, the fragments of key-only data are taken out of the
// message and, once all have come, the DATA rewritten for the whole key goes in the last one's place
// (or, where the key is not read, the fragments as they came, which the last layer before Fast DDS turns
// into a GAP: see WellFormedTransport.h); those of a key too long to reassemble go
// on at once as fragments of data (see UnreadKey.h). Each DATA_FRAG of data that disposes or unregisters,
// and of such a key, goes to `noteDisposing`. Malformed messages are left to the check before Fast DDS.
std::optional<std::vector<std::uint8_t>> RewriteKeyOnlyData(std::span<const std::uint8_t> message, const KeyReader& read,
                                                            const SampleReader& readSample = {}, KeyFragments* fragments = nullptr,
                                                            const DisposingFragment& noteDisposing = {});

struct KeyOnlyDataTransportDescriptor : public eprosima::fastdds::rtps::ChainingTransportDescriptor {
    KeyOnlyDataTransportDescriptor(std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> lowLevel,
                                   KeyReader reader, SampleReader sampleReader, DisposingFragment disposingFragment = {})
        : ChainingTransportDescriptor(std::move(lowLevel)), read(std::move(reader)), readSample(std::move(sampleReader)),
          noteDisposing(std::move(disposingFragment))
    {
    }

    eprosima::fastdds::rtps::TransportInterface* create_transport() const override;

    KeyReader read;
    SampleReader readSample;
    DisposingFragment noteDisposing;
};

}  // namespace mw
