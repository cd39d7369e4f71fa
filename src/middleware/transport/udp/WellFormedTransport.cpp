#include "middleware/transport/udp/WellFormedTransport.h"

#include <cstring>

#include "core/log/EngineLog.h"
#include "core/wire/ByteOrder.h"
#include "middleware/transport/udp/ForwardingTransport.h"
#include "middleware/transport/udp/GapFor.h"
#include "middleware/transport/udp/PaddingInFlight.h"
#include "middleware/transport/udp/SequenceJumps.h"
#include "middleware/transport/udp/SubmessageEdit.h"

namespace mw {

namespace rtps = eprosima::fastdds::rtps;

using namespace submessage;

namespace {

// Fast DDS's own vendor submessage, which it appends to what it sends: its network statistics.
constexpr std::uint8_t kFastDdsStatistics = 0x80;
constexpr std::size_t kFastDdsStatisticsLength = 56;

constexpr std::uint8_t kFlagInlineQos = 0x02;    // DATA and DATA_FRAG
constexpr std::uint8_t kFlagData = 0x04;         // DATA
constexpr std::uint8_t kFlagKey = 0x08;          // DATA
constexpr std::uint8_t kFlagFragKey = 0x04;      // DATA_FRAG
constexpr std::uint8_t kFlagInvalidate = 0x02;   // INFO_TS: no timestamp follows
constexpr std::uint16_t kPidSentinel = 0x0001;

// The fields that follow octetsToInlineQos before the inline QoS.
constexpr std::size_t kDataToInlineQos = 16;
constexpr std::size_t kDataFragToInlineQos = 28;
// The encapsulation header every serialized payload begins with.
constexpr std::size_t kEncapsulationSize = 4;
constexpr std::uint32_t kMaxSetBits = 256;

enum class Verdict {
    kKeep,
    kDrop,     // left out, the rest of the message kept
    kGap,      // replaced by a GAP of its sequence number
    kEndHere,  // left out with every submessage after it
    kReplace,  // replaced by other bytes (a padded DATA_FRAG)
};

struct Check {
    Verdict verdict;
    const char* why = "";
};

constexpr Check kKeep{Verdict::kKeep};

const char* NameOf(std::uint8_t id)
{
    switch (id) {
    case kAckNack: return "ACKNACK";
    case kHeartbeat: return "HEARTBEAT";
    case kGap: return "GAP";
    case kInfoTs: return "INFO_TS";
    case kInfoSrc: return "INFO_SRC";
    case kInfoDst: return "INFO_DST";
    case kNackFrag: return "NACK_FRAG";
    case kHeartbeatFrag: return "HEARTBEAT_FRAG";
    case kData: return "DATA";
    case kDataFrag: return "DATA_FRAG";
    default: return "submessage";
    }
}

// The size of the parameter list at the start of `list`, its sentinel included: every parameter a
// whole number of words long and inside `list`. nullopt when malformed.
std::optional<std::size_t> ParameterListSize(std::span<const std::uint8_t> list, bool little)
{
    std::size_t at = 0;
    while (list.size() - at >= 4) {
        const std::uint16_t pid = wire::Read16(&list[at], !little);
        const std::size_t length = wire::Read16(&list[at + 2], !little);
        if (pid == kPidSentinel) return at + 4;
        if (length % 4 != 0 || length > list.size() - at - 4) return std::nullopt;
        at += 4 + length;
    }
    return std::nullopt;
}

// A set of sequence or fragment numbers at `at` (its base `baseSize` bytes long): its bit count within
// bounds and its bitmap present. The bytes after the set, or nullopt.
std::optional<std::size_t> SetEnd(std::span<const std::uint8_t> body, std::size_t at, std::size_t baseSize, bool little)
{
    if (body.size() < at + baseSize + 4) return std::nullopt;
    const std::uint32_t bits = wire::Read32(&body[at + baseSize], !little);
    if (bits > kMaxSetBits) return std::nullopt;
    const std::size_t end = at + baseSize + 4 + 4 * ((bits + 31) / 32);
    if (end > body.size()) return std::nullopt;
    return end;
}

// Where the inline QoS and the payload of a DATA or DATA_FRAG lie in its body; nullopt when
// octetsToInlineQos or the inline QoS is malformed.
struct DataLayout {
    std::size_t payloadAt;
};

std::optional<DataLayout> LayoutOf(std::span<const std::uint8_t> body, bool little, bool inlineQos, std::size_t toInlineQosMin,
                                   const char*& why)
{
    // Fast DDS skips forward over a larger octetsToInlineQos but never back over a smaller one, and
    // takes the payload's size from it either way: a smaller one makes it read past the submessage.
    const std::size_t toInlineQos = wire::Read16(&body[2], !little);
    if (toInlineQos < toInlineQosMin || 4 + toInlineQos > body.size()) {
        why = "with an octetsToInlineQos outside the submessage";
        return std::nullopt;
    }
    std::size_t at = 4 + toInlineQos;
    if (inlineQos) {
        const auto size = ParameterListSize(body.subspan(at), little);
        if (!size) {
            why = "with a malformed inline QoS";
            return std::nullopt;
        }
        at += *size;
    }
    return DataLayout{at};
}

Check CheckData(std::span<const std::uint8_t> body, std::uint8_t flags, bool little)
{
    if (body.size() < 4 + kDataToInlineQos) return {Verdict::kDrop, "shorter than its fixed fields"};
    const bool data = (flags & kFlagData) != 0;
    const bool key = (flags & kFlagKey) != 0;
    if (data && key) return {Verdict::kDrop, "with both the data and the key flag"};
    const char* why = "";
    const auto layout = LayoutOf(body, little, (flags & kFlagInlineQos) != 0, kDataToInlineQos, why);
    if (!layout) return {Verdict::kDrop, why};
    if ((data || key) && body.size() - layout->payloadAt < kEncapsulationSize)
        return {Verdict::kDrop, "without the payload its flags promise"};
    return kKeep;
}

Check CheckDataFrag(std::span<const std::uint8_t> body, std::uint8_t flags, bool little)
{
    if (body.size() < 4 + kDataFragToInlineQos) return {Verdict::kDrop, "shorter than its fixed fields"};
    const char* why = "";
    const auto layout = LayoutOf(body, little, (flags & kFlagInlineQos) != 0, kDataFragToInlineQos, why);
    if (!layout) return {Verdict::kDrop, why};
    const std::uint64_t first = wire::Read32(&body[20], !little);
    const std::uint64_t count = wire::Read16(&body[24], !little);
    const std::uint64_t fragmentSize = wire::Read16(&body[26], !little);
    const std::uint64_t sampleSize = wire::Read32(&body[28], !little);
    if (sampleSize == 0 || fragmentSize == 0 || first == 0 || count == 0)
        return {Verdict::kDrop, "with a sample size, fragment size, fragment number or count of 0"};
    // Fast DDS 2.9.1 keeps the list of a sample's missing fragments in the sample's own bytes, an index
    // of 4 bytes at the start of each fragment: shorter fragments overlap each other's indexes, and the
    // list can close into a cycle that the receive thread then walks for ever.
    if (fragmentSize < 4) return {Verdict::kDrop, "with fragments shorter than 4 bytes"};
    const std::uint64_t total = (sampleSize + fragmentSize - 1) / fragmentSize;
    if (first + count - 1 > total) return {Verdict::kDrop, "with fragments past the end of its sample"};
    // Fast DDS 2.9.1 copies the last fragment's bytes up to the sample's end without asking how many
    // came, so each fragment's bytes must all be there.
    const std::uint64_t offset = (first - 1) * fragmentSize;
    const std::uint64_t expected = std::min(count * fragmentSize, sampleSize - offset);
    if (body.size() - layout->payloadAt < expected) return {Verdict::kDrop, "with fewer bytes than its fragments hold"};
    // Of a key-only fragment Fast DDS 2.9.1 keeps no byte and no fragment size: as the first of its
    // sample it makes a sample of that size out of whatever its buffer held, and after data fragments of
    // the same sequence number it copies the last fragment from nowhere (a crash). The key layer below
    // reads the keys it can; what is left never reaches Fast DDS, and a GAP stands in its place so that
    // a reliable reader does not wait for it.
    if ((flags & kFlagFragKey) != 0) return {Verdict::kGap, "key-only fragment"};
    return kKeep;
}

Check CheckSubmessage(std::uint8_t id, std::uint8_t flags, std::span<const std::uint8_t> body)
{
    const bool little = (flags & kFlagEndianness) != 0;
    switch (id) {
    case kData: return CheckData(body, flags, little);
    case kDataFrag: return CheckDataFrag(body, flags, little);
    case kHeartbeat:
        // readerId, writerId, firstSN, lastSN, count
        return body.size() < 28 ? Check{Verdict::kDrop, "shorter than its fields"} : kKeep;
    case kHeartbeatFrag:
        // readerId, writerId, writerSN, lastFragmentNum, count
        return body.size() < 24 ? Check{Verdict::kDrop, "shorter than its fields"} : kKeep;
    case kAckNack: {
        // readerId, writerId, readerSNState, count
        const auto end = SetEnd(body, 8, 8, little);
        return !end || body.size() < *end + 4 ? Check{Verdict::kDrop, "with a malformed set or shorter than its fields"}
                                              : kKeep;
    }
    case kNackFrag: {
        // readerId, writerId, writerSN, fragmentNumberState, count
        const auto end = SetEnd(body, 16, 4, little);
        return !end || body.size() < *end + 4 ? Check{Verdict::kDrop, "with a malformed set or shorter than its fields"}
                                              : kKeep;
    }
    case kGap:
        // readerId, writerId, gapStart, gapList
        return !SetEnd(body, 16, 8, little) ? Check{Verdict::kDrop, "with a malformed set or shorter than its fields"}
                                            : kKeep;
    // The submessages after these are read in their light: a malformed one ends the message.
    case kInfoTs:
        return (flags & kFlagInvalidate) == 0 && body.size() < 8 ? Check{Verdict::kEndHere, "without its timestamp"}
                                                                  : kKeep;
    case kInfoSrc:
        // unused, version, vendorId, guidPrefix: Fast DDS takes no other length.
        return body.size() != 20 ? Check{Verdict::kEndHere, "of another length than 20"} : kKeep;
    case kInfoDst:
        return body.size() < 12 ? Check{Verdict::kEndHere, "shorter than a GUID prefix"} : kKeep;
    default:
        // PAD, INFO_REPLY and what Fast DDS does not read.
        return kKeep;
    }
}

// A DATA_FRAG the check keeps, as Fast DDS is to be handed it (FragmentGeometry.h): kept as it is,
// dropped, or replaced by `padded`, the same fragments of a sample told as a few bytes longer (the last
// fragment's bytes made up to that size with zeros).
Check FitFragment(const SenderDrops::Prefix& sender, std::span<const std::uint8_t> submessage, bool runsToEnd,
                  FragmentGeometry& fragments, std::vector<std::uint8_t>& padded)
{
    const bool little = (submessage[1] & kFlagEndianness) != 0;
    const auto body = submessage.subspan(kSubmessageHeaderSize);
    const std::uint32_t first = wire::Read32(&body[20], !little);
    const std::uint32_t count = wire::Read16(&body[24], !little);
    const std::uint32_t fragmentSize = wire::Read16(&body[26], !little);
    const std::uint32_t sampleSize = wire::Read32(&body[28], !little);
    const auto told = FragmentGeometry::SizeToTell(fragmentSize, sampleSize);
    if (!told) return {Verdict::kDrop, "with fragments too short for the middleware's index of each"};
    Guid writer{};
    std::memcpy(writer.data(), sender.data(), sender.size());
    std::memcpy(writer.data() + sender.size(), &body[8], 4);
    const std::uint64_t sn = (std::uint64_t{wire::Read32(&body[12], !little)} << 32) | wire::Read32(&body[16], !little);
    if (!fragments.Agrees(writer, sn, fragmentSize, sampleSize))
        return {Verdict::kDrop, "of another fragment size or sample size than its sample's first fragment"};
    if (*told == sampleSize) return kKeep;
    fragments.Padded().Add(writer, sn, sampleSize, *told);
    PaddingInFlight::Note({*told, sampleSize});
    padded.assign(submessage.begin(), submessage.end());
    Put32(&padded[kSubmessageHeaderSize + 28], *told, little);
    const std::uint64_t total = (std::uint64_t{sampleSize} + fragmentSize - 1) / fragmentSize;
    if (std::uint64_t{first} + count - 1 == total) {
        const char* why = "";
        const auto layout = LayoutOf(body, little, (submessage[1] & kFlagInlineQos) != 0, kDataFragToInlineQos, why);
        const std::size_t held = body.size() - layout->payloadAt;
        const std::size_t needed = *told - std::size_t{first - 1} * fragmentSize;
        if (held < needed) padded.resize(padded.size() + (needed - held), 0);
        // Whole words: Fast DDS goes on at the next one.
        padded.resize((padded.size() + 3) & ~std::size_t{3}, 0);
        const std::size_t length = padded.size() - kSubmessageHeaderSize;
        const bool lengthZero = submessage[2] == 0 && submessage[3] == 0;
        if (!lengthZero && !runsToEnd && length > 0xFFFF) return {Verdict::kDrop, "too long to carry its sample's last bytes"};
        const std::uint16_t written = lengthZero || length > 0xFFFF ? 0 : static_cast<std::uint16_t>(length);
        padded[2] = static_cast<std::uint8_t>(little ? written : written >> 8);
        padded[3] = static_cast<std::uint8_t>(little ? written >> 8 : written);
    }
    return {Verdict::kReplace};
}

class WellFormedTransport : public RewritingTransport {
public:
    explicit WellFormedTransport(const WellFormedTransportDescriptor& descriptor)
        : RewritingTransport(descriptor), drops_(descriptor.drops), fragments_(descriptor.padded), numbering_(descriptor.numbering)
    {
    }

    ~WellFormedTransport() override
    {
        if (const auto total = drops_->Total(); total > 0)
            VT_LOG(Velorin::info, "RTPS submessages dropped or cut before the middleware read them: " + std::to_string(total));
    }

    void receive(eprosima::fastdds::rtps::TransportReceiverInterface* next, const eprosima::fastrtps::rtps::octet* buffer,
                 std::uint32_t size, const eprosima::fastrtps::rtps::Locator_t& local,
                 const eprosima::fastrtps::rtps::Locator_t& remote) override
    {
        // The samples this message pads stay known while Fast DDS reads it, which keys them.
        PaddingInFlight::Scope padding;
        RewritingTransport::receive(next, buffer, size, local, remote);
    }

    bool send(eprosima::fastrtps::rtps::SenderResource* lowSender, const eprosima::fastrtps::rtps::octet* buffer,
              std::uint32_t size, eprosima::fastrtps::rtps::LocatorsIterator* begin,
              eprosima::fastrtps::rtps::LocatorsIterator* end, const std::chrono::steady_clock::time_point& timeout) override
    {
        // How far this participant's readers got, from their acknowledgements, in Fast DDS's numbers.
        jumps_.Sent({buffer, size});
        // Remote writers get their own numbers back.
        if (const auto sent = numbering_->Outbound({buffer, size}))
            return RewritingTransport::send(lowSender, sent->data(), static_cast<std::uint32_t>(sent->size()), begin, end,
                                            timeout);
        return RewritingTransport::send(lowSender, buffer, size, begin, end, timeout);
    }

private:
    std::optional<std::vector<std::uint8_t>> Rewrite(std::span<const std::uint8_t> message) override
    {
        const auto note = [this](const SenderDrops::Prefix& sender, const std::string& what) { drops_->Note(sender, what); };
        const auto cut = [this](const SenderDrops::Prefix& sender, const std::string& what) { drops_->NoteCut(sender, what); };
        auto kept = KeepWellFormed(message, note, fragments_);
        if (auto numbered = numbering_->Inbound(kept ? std::span<const std::uint8_t>(*kept) : message))
            kept = std::move(numbered);
        if (auto bounded = jumps_.Bound(kept ? std::span<const std::uint8_t>(*kept) : message, cut)) kept = std::move(bounded);
        // Fast DDS 2.9.1 reads the byte after the RTPS header to tell a secured message
        // (SecurityManager::decode_rtps_message), past the end of a message that is a header alone: such a
        // message, which holds nothing else to read, goes no further.
        if ((kept ? kept->size() : message.size()) == kMessageHeaderSize) return std::vector<std::uint8_t>{};
        return kept;
    }

    std::shared_ptr<SenderDrops> drops_;
    FragmentGeometry fragments_;
    std::shared_ptr<WriterNumbering> numbering_;
    SequenceJumps jumps_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> KeepWellFormed(std::span<const std::uint8_t> message, const MalformedNote& note,
                                                        FragmentGeometry& fragments)
{
    if (message.size() < kMessageHeaderSize || std::memcmp(message.data(), "RTPS", 4) != 0) return std::nullopt;
    SenderDrops::Prefix sender{};
    std::memcpy(sender.data(), &message[8], sender.size());
    std::optional<std::vector<std::uint8_t>> out;
    std::size_t copied = 0;  // bytes of `message` already in `out`
    const auto replace = [&](std::size_t from, std::size_t to, std::span<const std::uint8_t> with) {
        if (!out) out.emplace().reserve(message.size());
        out->insert(out->end(), message.begin() + copied, message.begin() + from);
        out->insert(out->end(), with.begin(), with.end());
        copied = to;
    };
    const bool fromFastDds = message[6] == 0x01 && message[7] == 0x0F;
    std::size_t at = kMessageHeaderSize;
    // Fewer than a submessage header's bytes at the end are ignored by Fast DDS.
    while (message.size() - at >= kSubmessageHeaderSize) {
        const std::uint8_t id = message[at];
        const std::uint8_t flags = message[at + 1];
        const bool little = (flags & kFlagEndianness) != 0;
        std::size_t length = wire::Read16(&message[at + 2], !little);
        // A length of 0 marks the last submessage, which runs to the end of the message.
        const bool last = length == 0 && id != kPad && id != kInfoTs;
        if (last) length = message.size() - at - kSubmessageHeaderSize;
        const std::size_t end = at + kSubmessageHeaderSize + length;
        Check check{Verdict::kKeep};
        if (end > message.size())
            check = {Verdict::kEndHere, "running past the end of its message"};
        else if (length % 4 != 0 && message.size() - end > 4 - length % 4)
            // Fast DDS goes on at the next whole word, where no submessage was meant to begin.
            check = {Verdict::kEndHere, "with a length of no whole number of words, not last"};
        else if (id == kFastDdsStatistics && fromFastDds && length == kFastDdsStatisticsLength && end != message.size())
            // From a sender whose header names eProsima, Fast DDS 2.9.1 reads the first such submessage of
            // this length before any other and asserts that it ends the message: anywhere else it aborts.
            check = {Verdict::kDrop, "of Fast DDS's statistics, not the message's last"};
        else
            check = CheckSubmessage(id, flags, message.subspan(at + kSubmessageHeaderSize, length));
        std::vector<std::uint8_t> padded;
        if (check.verdict == Verdict::kKeep && id == kDataFrag)
            check = FitFragment(sender, message.subspan(at, end - at), end == message.size(), fragments, padded);
        if (check.verdict != Verdict::kKeep && check.verdict != Verdict::kReplace)
            note(sender, std::string(NameOf(id)) + " (id 0x" + "0123456789abcdef"[id >> 4] + "0123456789abcdef"[id & 0xF] +
                             ") " + check.why);
        if (check.verdict == Verdict::kEndHere) {
            replace(at, message.size(), {});
            break;
        }
        if (check.verdict == Verdict::kDrop) replace(at, end, {});
        if (check.verdict == Verdict::kGap)
            replace(at, end, GapFor(message.subspan(at + kSubmessageHeaderSize, length), little));
        if (check.verdict == Verdict::kReplace) replace(at, end, padded);
        if (check.verdict == Verdict::kKeep && id == kInfoSrc)
            std::memcpy(sender.data(), &message[at + kSubmessageHeaderSize + 8], sender.size());
        if (last) break;
        at = end;
    }
    if (out) out->insert(out->end(), message.begin() + copied, message.end());
    return out;
}

rtps::TransportInterface* WellFormedTransportDescriptor::create_transport() const
{
    return new WellFormedTransport(*this);
}

}  // namespace mw
