/*
 * Sits as a Fast DDS chaining transport in front of a lower one: sends pass straight through, and
 * each received message is scanned by RefuseOversizeFragments before Fast DDS sees it. The scan
 * walks the RTPS submessages, tracking the source GUID prefix, and asks the bounds whether each
 * DATA_FRAG's writer may claim its sample size. A refused fragment is cut out and replaced by a
 * GAP over its one sequence number, so the reader gives that sample up; the message is copied only
 * when something is refused.
 */
#include "middleware/transport/SampleSizeTransport.h"

#include <array>
#include <cstring>

#include <fastdds/rtps/transport/TransportReceiverInterface.h>

#include "core/wire/ByteOrder.h"
#include "middleware/transport/SampleSizeBounds.h"

namespace mw {

namespace rtps = eprosima::fastdds::rtps;

namespace {

constexpr std::uint8_t kPad = 0x01;
constexpr std::uint8_t kGap = 0x08;
constexpr std::uint8_t kInfoTs = 0x09;
constexpr std::uint8_t kInfoSrc = 0x0C;
constexpr std::uint8_t kDataFrag = 0x16;
constexpr std::uint8_t kFlagEndianness = 0x01;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kSubmessageHeaderSize = 4;
// extraFlags, octetsToInlineQos, readerId, writerId, writerSN, fragmentStartingNum,
// fragmentsInSubmessage, fragmentSize and sampleSize.
constexpr std::size_t kDataFragFixedSize = 32;
// readerId, writerId, gapStart and a gapList of no bits.
constexpr std::uint16_t kGapLength = 28;

// Appends v as four bytes in the chosen order; 0x00000102 goes out as 02 01 00 00 little-endian
// and 00 00 01 02 big-endian.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v, bool little)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (little ? 8 * i : 24 - 8 * i)));
}

// A GAP from the fragment's writer to its reader that leaves out the fragment's sequence number alone.
void AppendGap(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> fragBody, bool little)
{
    // The GAP header takes the fragment's endianness flag and writes the length 28 in that same
    // byte order.
    out.push_back(kGap);
    out.push_back(little ? kFlagEndianness : 0);
    out.push_back(static_cast<std::uint8_t>(little ? kGapLength : 0));
    out.push_back(static_cast<std::uint8_t>(little ? 0 : kGapLength));
    // readerId, writerId and gapStart as the fragment has them, in the same byte order.
    out.insert(out.end(), fragBody.begin() + 4, fragBody.begin() + 20);
    // The gap list's base is gapStart plus one, joined from the signed high and unsigned low
    // halves of writerSN; sequence 5 gives gapStart 5 and base 6, a gap of that number alone.
    const auto high = static_cast<std::int32_t>(wire::Read32(&fragBody[12], !little));
    const std::uint32_t low = wire::Read32(&fragBody[16], !little);
    const std::int64_t next = ((static_cast<std::int64_t>(high) << 32) | low) + 1;
    Put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(next) >> 32), little);
    Put32(out, static_cast<std::uint32_t>(next), little);
    Put32(out, 0, little);  // numBits
}

class SampleSizeTransport : public rtps::ChainingTransport {
public:
    explicit SampleSizeTransport(const SampleSizeTransportDescriptor& descriptor)
        : ChainingTransport(descriptor), bounds_(descriptor.bounds)
    {
    }

    rtps::TransportDescriptorInterface* get_configuration() override { return low_level_transport_->get_configuration(); }

    bool send(eprosima::fastrtps::rtps::SenderResource* lowSender, const eprosima::fastrtps::rtps::octet* buffer,
              std::uint32_t size, eprosima::fastrtps::rtps::LocatorsIterator* begin,
              eprosima::fastrtps::rtps::LocatorsIterator* end, const std::chrono::steady_clock::time_point& timeout) override
    {
        return lowSender->send(buffer, size, begin, end, timeout);
    }

    void receive(rtps::TransportReceiverInterface* next, const eprosima::fastrtps::rtps::octet* buffer, std::uint32_t size,
                 const eprosima::fastrtps::rtps::Locator_t& local, const eprosima::fastrtps::rtps::Locator_t& remote) override
    {
        std::optional<std::vector<std::uint8_t>> rewritten;
        try {
            // The bounds decide, per writer GUID and claimed sample size, whether a fragment is
            // refused.
            rewritten = RefuseOversizeFragments({buffer, size}, [this](const Guid& writer, std::uint32_t claimed) {
                return bounds_->Refuses(writer, claimed);
            });
        } catch (...) {
            // Nothing may escape into Fast DDS's receive thread: the message goes on as received.
        }
        if (rewritten)
            next->OnDataReceived(rewritten->data(), static_cast<std::uint32_t>(rewritten->size()), local, remote);
        else
            next->OnDataReceived(buffer, size, local, remote);
    }

private:
    std::shared_ptr<SampleSizeBounds> bounds_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> RefuseOversizeFragments(std::span<const std::uint8_t> message,
                                                                 const SizeRefusal& refuses)
{
    // A buffer shorter than an RTPS header or without the RTPS magic is left alone.
    if (message.size() < kHeaderSize || std::memcmp(message.data(), "RTPS", 4) != 0) return std::nullopt;
    // The header's GUID prefix, bytes 8 to 19, names the source until an INFO_SOURCE replaces it.
    std::array<std::uint8_t, 12> prefix{};
    std::memcpy(prefix.data(), &message[8], prefix.size());
    std::optional<std::vector<std::uint8_t>> out;
    std::size_t copied = 0;  // bytes of `message` already in `out`
    std::size_t at = kHeaderSize;
    while (at + kSubmessageHeaderSize <= message.size()) {
        const std::uint8_t id = message[at];
        const bool little = (message[at + 1] & kFlagEndianness) != 0;
        std::size_t length = wire::Read16(&message[at + 2], !little);
        // A length of 0 marks the last submessage, which runs to the end of the message.
        if (length == 0 && id != kPad && id != kInfoTs) length = message.size() - at - kSubmessageHeaderSize;
        const std::size_t end = at + kSubmessageHeaderSize + length;
        // A truncated submessage ends the scan; the rest is then copied as it is.
        if (end > message.size()) break;
        const auto body = message.subspan(at + kSubmessageHeaderSize, length);
        if (id == kInfoSrc && length >= 20) {
            // INFO_SOURCE's prefix follows its unused word, protocol version and vendor id, at
            // body bytes 8 to 19.
            std::memcpy(prefix.data(), &body[8], prefix.size());
        } else if (id == kDataFrag && length >= kDataFragFixedSize) {
            Guid writer{};
            // The writer GUID is the current prefix plus the DATA_FRAG's writerId at body bytes 8
            // to 11; sampleSize sits at bytes 28 to 31.
            std::memcpy(writer.data(), prefix.data(), prefix.size());
            std::memcpy(writer.data() + 12, &body[8], 4);
            if (refuses(writer, wire::Read32(&body[28], !little))) {
                if (!out) out.emplace();
                // The bytes since the last cut, up to this submessage, are copied, then the
                // fragment is replaced by the GAP and skipped.
                out->insert(out->end(), message.begin() + copied, message.begin() + at);
                AppendGap(*out, body, little);
                copied = end;
            }
        }
        at = end;
    }
    // Copies the tail after the last refused fragment; nullopt means nothing was refused.
    if (out) out->insert(out->end(), message.begin() + copied, message.end());
    return out;
}

rtps::TransportInterface* SampleSizeTransportDescriptor::create_transport() const
{
    return new SampleSizeTransport(*this);
}

}  // namespace mw
