/*
 * Chains onto a lower transport and passes each received RTPS message to RefuseOversizeFragments.
 * For each DATA_FRAG, the shared SampleSizeBounds decides whether the sample size it claims is
 * over its writer's bound.
 */
#include "middleware/transport/udp/SampleSizeTransport.h"

#include <cstring>

#include "middleware/transport/udp/ForwardingTransport.h"
#include "middleware/transport/udp/GapFor.h"
#include "middleware/transport/udp/SampleSizeBounds.h"
#include "middleware/transport/udp/SubmessageEdit.h"

namespace mw {

namespace rtps = eprosima::fastdds::rtps;

using namespace submessage;

namespace {

class SampleSizeTransport : public RewritingTransport {
public:
    // bounds_ is shared with the descriptor, so every transport created from it consults the same
    // bounds.
    explicit SampleSizeTransport(const SampleSizeTransportDescriptor& descriptor)
        : RewritingTransport(descriptor), bounds_(descriptor.bounds)
    {
    }

private:
    std::optional<std::vector<std::uint8_t>> Rewrite(std::span<const std::uint8_t> message) override
    {
        return RefuseOversizeFragments(message, [this](const Guid& writer, std::uint32_t claimed) {
            return bounds_->Refuses(writer, claimed);
        });
    }

    std::shared_ptr<SampleSizeBounds> bounds_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> RefuseOversizeFragments(std::span<const std::uint8_t> message,
                                                                 const SizeRefusal& refuses)
{
    return EditSubmessages(message, [&](const Submessage& sub) -> std::optional<std::vector<std::uint8_t>> {
        const auto body = sub.bytes.subspan(kSubmessageHeaderSize);
        // Other submessages, and DATA_FRAGs too short to hold every fixed field, are kept as
        // received.
        if (sub.id != kDataFrag || body.size() < kDataFragFixedSize) return std::nullopt;
        Guid writer{};
        // The writer's GUID is the source's 12-byte prefix (from the header or the last INFO_SRC)
        // followed by writerId. writerId sits at body offset 8, after extraFlags,
        // octetsToInlineQos and readerId.
        std::memcpy(writer.data(), sub.prefix.data(), sub.prefix.size());
        std::memcpy(writer.data() + 12, &body[8], 4);
        // sampleSize sits at body offset 28, after writerSN (12), fragmentStartingNum (20),
        // fragmentsInSubmessage and fragmentSize, in the submessage's own byte order.
        if (!refuses(writer, wire::Read32(&body[28], !sub.little))) return std::nullopt;
        // A refused fragment is replaced by what GapFor builds from its body.
        return GapFor(body, sub.little);
    });
}

rtps::TransportInterface* SampleSizeTransportDescriptor::create_transport() const
{
    return new SampleSizeTransport(*this);
}

}  // namespace mw
