#include "middleware/transport/udp/SampleSizeTransport.h"

#include <cstring>

#include "core/wire/ByteOrder.h"
#include "middleware/transport/udp/ForwardingTransport.h"
#include "middleware/transport/udp/SampleSizeBounds.h"
#include "middleware/transport/udp/SubmessageEdit.h"

namespace mw {

namespace rtps = eprosima::fastdds::rtps;

using namespace submessage;

namespace {

constexpr std::uint8_t kGap = 0x08;
// readerId, writerId, gapStart and a gapList of no bits.
constexpr std::uint16_t kGapLength = 28;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (little ? 8 * i : 24 - 8 * i)));
}

// A GAP from the fragment's writer to its reader that leaves out the fragment's sequence number alone.
std::vector<std::uint8_t> GapFor(std::span<const std::uint8_t> fragBody, bool little)
{
    std::vector<std::uint8_t> out;
    out.reserve(kSubmessageHeaderSize + kGapLength);
    out.push_back(kGap);
    out.push_back(little ? kFlagEndianness : 0);
    out.push_back(static_cast<std::uint8_t>(little ? kGapLength : 0));
    out.push_back(static_cast<std::uint8_t>(little ? 0 : kGapLength));
    // readerId, writerId and gapStart as the fragment has them, in the same byte order.
    out.insert(out.end(), fragBody.begin() + 4, fragBody.begin() + 20);
    const auto high = static_cast<std::int32_t>(wire::Read32(&fragBody[12], !little));
    const std::uint32_t low = wire::Read32(&fragBody[16], !little);
    const std::int64_t next = ((static_cast<std::int64_t>(high) << 32) | low) + 1;
    Put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(next) >> 32), little);
    Put32(out, static_cast<std::uint32_t>(next), little);
    Put32(out, 0, little);  // numBits
    return out;
}

class SampleSizeTransport : public RewritingTransport {
public:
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
        if (sub.id != kDataFrag || body.size() < kDataFragFixedSize) return std::nullopt;
        Guid writer{};
        std::memcpy(writer.data(), sub.prefix.data(), sub.prefix.size());
        std::memcpy(writer.data() + 12, &body[8], 4);
        if (!refuses(writer, wire::Read32(&body[28], !sub.little))) return std::nullopt;
        return GapFor(body, sub.little);
    });
}

rtps::TransportInterface* SampleSizeTransportDescriptor::create_transport() const
{
    return new SampleSizeTransport(*this);
}

}  // namespace mw
