/*
 * Reads an RTPS message once, submessage by submessage, into a MessageTraffic. The writer's GUID
 * is put together as the walk goes: its prefix comes from the message header and then from each
 * INFO_SRC, and its entity id from each submessage that names a writer. Every read stays within
 * the submessage's end, which is itself clipped to the message size. Whatever cannot be read sets
 * unlisted instead.
 */
#include "middleware/transport/udp/MessageTraffic.h"

#include <algorithm>
#include <cstring>

#include "middleware/transport/udp/SubmessageEdit.h"

namespace mw {

namespace {

// Offsets in the submessage body.
constexpr std::size_t kHeartbeatWriterAt = 4;  // after readerId; HEARTBEAT_FRAG alike
constexpr std::size_t kDataWriterAt = 8;       // after extraFlags, octetsToInlineQos and readerId
// writerSN follows writerId: a high and then a low 32-bit word, each in the submessage's byte
// order.
constexpr std::size_t kDataNumberAt = 12;
constexpr std::size_t kGapWriterAt = 4;
constexpr std::size_t kGapNumberAt = 8;
constexpr std::size_t kSourcePrefixAt = 8;  // INFO_SRC: after unused, version and vendorId

// Joins the two words, high first: a high word of 1 and a low word of 5 give 4294967301.
std::uint64_t ReadNumber(const std::uint8_t* at, bool little)
{
    const std::uint32_t high = wire::Read32(at, !little);
    const std::uint32_t low = wire::Read32(at + 4, !little);
    return (std::uint64_t{high} << 32) | low;
}

// The writer's entry, added if there is room; nullptr if not.
MessageTraffic::Samples* SamplesOf(MessageTraffic& traffic, const WriterGuid& writer)
{
    auto* const begin = traffic.samples.data();
    auto* const end = begin + traffic.samplesCount;
    auto* it = std::find_if(begin, end, [&](const MessageTraffic::Samples& s) { return s.writer == writer; });
    if (it != end) return it;
    // When the writer is not found, it equals end, which is the first free slot. Once kMostNamed
    // writers are listed, nullptr tells the caller to set unlisted.
    if (traffic.samplesCount == traffic.samples.size()) return nullptr;
    *it = {writer, 0, 0};
    ++traffic.samplesCount;
    return it;
}

}  // namespace

MessageTraffic TrafficOf(const std::uint8_t* message, std::uint32_t size)
{
    using namespace submessage;
    MessageTraffic traffic;
    // If the message is too short for a header or lacks the magic, the default traffic comes back:
    // no heartbeat, no samples and unlisted false.
    if (size < kMessageHeaderSize || std::memcmp(message, "RTPS", 4) != 0) return traffic;
    WriterGuid writer{};
    std::memcpy(writer.data(), &message[8], 12);
    const auto named = [&](std::size_t end, std::size_t entityAt) {
        // Only the entity id is written here; the prefix stays as the header or the last INFO_SRC
        // set it.
        if (end < entityAt + 4) return false;
        std::memcpy(writer.data() + 12, &message[entityAt], 4);
        return true;
    };
    for (std::size_t at = kMessageHeaderSize; at + kSubmessageHeaderSize <= size;) {
        const std::uint8_t id = message[at];
        const bool little = (message[at + 1] & kFlagEndianness) != 0;
        const std::size_t length = wire::Read16(&message[at + 2], !little);
        const std::size_t body = at + kSubmessageHeaderSize;
        // A length of 0 marks the last submessage, which runs to the end of the message.
        const std::size_t end = length == 0 ? size : std::min<std::size_t>(size, body + length);
        if (id == kHeartbeat || id == kHeartbeatFrag) {
            traffic.heartbeat = true;
            // A heartbeat that cannot be listed still sets heartbeat, and unlisted records the
            // writer left out.
            if (traffic.heartbeatWriterCount < traffic.heartbeatWriters.size() && named(end, body + kHeartbeatWriterAt))
                traffic.heartbeatWriters[traffic.heartbeatWriterCount++] = writer;
            else
                traffic.unlisted = true;
        } else if (id == kData || id == kDataFrag || id == kGap) {
            const std::size_t writerAt = body + (id == kGap ? kGapWriterAt : kDataWriterAt);
            const std::size_t numberAt = body + (id == kGap ? kGapNumberAt : kDataNumberAt);
            // The 8-byte number must end inside the submessage before the writer is looked up, so
            // a short submessage never takes a slot.
            auto* samples = end >= numberAt + 8 && named(end, writerAt) ? SamplesOf(traffic, writer) : nullptr;
            if (samples) {
                auto& latest = id == kDataFrag ? samples->latestFragment : samples->latest;
                // DATA_FRAG numbers are kept apart from DATA and GAP numbers. std::max keeps the
                // highest, so 7 followed by 5 leaves 7.
                latest = std::max(latest, ReadNumber(&message[numberAt], little));
            } else {
                traffic.unlisted = true;
            }
        } else if (id == kInfoSrc) {
            if (end >= body + kSourcePrefixAt + 12)
                std::memcpy(writer.data(), &message[body + kSourcePrefixAt], 12);
            else
                traffic.unlisted = true;
        } else if (id != kInfoTs && id != kInfoDst && id != kPad) {
            traffic.unlisted = true;
        }
        // PAD and INFO_TS may carry a length of 0 without being last, so the walk goes on right
        // after their header.
        if (length == 0 && id != kPad && id != kInfoTs) break;
        at = body + length;
    }
    return traffic;
}

}  // namespace mw
