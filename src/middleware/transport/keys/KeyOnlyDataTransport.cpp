#include "middleware/transport/keys/KeyOnlyDataTransport.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/log/EngineLog.h"
#include "core/wire/ByteOrder.h"
#include "middleware/transport/keys/UnreadKey.h"
#include "middleware/transport/udp/ForwardingTransport.h"
#include "middleware/transport/udp/SubmessageEdit.h"

namespace mw {

namespace rtps = eprosima::fastdds::rtps;

using namespace submessage;

namespace {

// The other RTPS 2.x flags and the parameter ids read here.
constexpr std::uint8_t kFlagFragKey = 0x04;
constexpr std::uint8_t kFlagFragNonStandardPayload = 0x08;
constexpr std::uint8_t kFlagInlineQos = 0x02;
constexpr std::uint8_t kFlagData = 0x04;
constexpr std::uint8_t kFlagKey = 0x08;
constexpr std::uint8_t kFlagNonStandardPayload = 0x10;
constexpr std::uint16_t kPidSentinel = 0x0001;
constexpr std::uint16_t kPidKeyHash = 0x0070;
constexpr std::uint16_t kPidStatusInfo = 0x0071;
constexpr std::uint8_t kStatusDisposed = 0x01;
constexpr std::uint8_t kStatusUnregistered = 0x02;
// readerId, writerId, writerSN after the extra flags and octetsToInlineQos.
constexpr std::size_t kDataFixedSize = 20;

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v, bool little)
{
    out.push_back(static_cast<std::uint8_t>(little ? v : v >> 8));
    out.push_back(static_cast<std::uint8_t>(little ? v >> 8 : v));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v, bool little)
{
    PutU16(out, static_cast<std::uint16_t>(little ? v : v >> 16), little);
    PutU16(out, static_cast<std::uint16_t>(little ? v >> 16 : v), little);
}

struct Parameter {
    std::uint16_t pid;
    std::span<const std::uint8_t> bytes;  // header and value
};

// The parameters of an inline QoS list before its sentinel; false when the list is malformed.
bool InlineQos(std::span<const std::uint8_t> list, bool little, std::vector<Parameter>& out, std::size_t& size)
{
    std::size_t at = 0;
    while (at + 4 <= list.size()) {
        const std::uint16_t pid = wire::Read16(&list[at], !little);
        const std::size_t length = wire::Read16(&list[at + 2], !little);
        if (pid == kPidSentinel) {
            size = at + 4;
            return true;
        }
        if (length % 4 != 0 || at + 4 + length > list.size()) return false;
        out.push_back({pid, list.subspan(at, 4 + length)});
        at += 4 + length;
    }
    return false;
}

// The disposed and unregistered flags of an inline QoS status info.
std::uint8_t StatusOf(const std::vector<Parameter>& parameters)
{
    for (const auto& p : parameters)
        if (p.pid == kPidStatusInfo && p.bytes.size() == 8) return p.bytes[7] & (kStatusDisposed | kStatusUnregistered);
    return 0;
}

// The writer and sequence number of a DATA or DATA_FRAG from the body's fixed part.
Guid WriterOf(std::span<const std::uint8_t> body, const std::array<std::uint8_t, 12>& prefix)
{
    Guid writer{};
    std::memcpy(writer.data(), prefix.data(), prefix.size());
    std::memcpy(writer.data() + 12, &body[8], 4);
    return writer;
}

SequenceNumber SequenceOf(std::span<const std::uint8_t> body, bool little)
{
    return {static_cast<std::int32_t>(wire::Read32(&body[12], !little)), wire::Read32(&body[16], !little)};
}

// Sets the submessage length of `out` (one submessage); false when it does not fit.
bool SetLength(std::vector<std::uint8_t>& out, std::size_t from, bool little)
{
    const std::size_t length = out.size() - from - kSubmessageHeaderSize;
    if (length > 0xFFFF) return false;
    out[from + 2] = static_cast<std::uint8_t>(little ? length : length >> 8);
    out[from + 3] = static_cast<std::uint8_t>(little ? length >> 8 : length);
    return true;
}

// A key-only DATA or DATA_FRAG's serialized key (of the sample in `body`, a submessage body whose fixed
// part begins as DATA's does) read for its key hash: the DATA that carries that hash in its inline QoS
// and no payload, or nullopt when the key is not read.
std::optional<std::vector<std::uint8_t>> KeyHashData(std::span<const std::uint8_t> body, bool little,
                                                     const std::vector<Parameter>& parameters,
                                                     std::span<const std::uint8_t> serializedKey,
                                                     const std::array<std::uint8_t, 12>& prefix, std::uint16_t vendorId,
                                                     const KeyReader& read)
{
    std::optional<std::array<std::uint8_t, 16>> sentHash;
    for (const auto& p : parameters)
        if (p.pid == kPidKeyHash && p.bytes.size() == 20) std::memcpy(sentHash.emplace().data(), &p.bytes[4], 16);
    const bool unregisters = (StatusOf(parameters) & kStatusUnregistered) != 0;
    const auto hash = read(WriterOf(body, prefix), SequenceOf(body, little), serializedKey, vendorId, sentHash, unregisters);
    if (!hash) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.push_back(kData);
    out.push_back(static_cast<std::uint8_t>((little ? kFlagEndianness : 0) | kFlagInlineQos));
    PutU16(out, 0, little);  // submessage length, set below
    out.push_back(0);        // extra flags
    out.push_back(0);
    PutU16(out, static_cast<std::uint16_t>(kDataFixedSize - 4), little);
    out.insert(out.end(), body.begin() + 4, body.begin() + kDataFixedSize);
    for (const auto& p : parameters)
        if (p.pid != kPidKeyHash) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    PutU16(out, kPidKeyHash, little);
    PutU16(out, 16, little);
    out.insert(out.end(), hash->begin(), hash->end());
    PutU16(out, kPidSentinel, little);
    PutU16(out, 0, little);
    if (!SetLength(out, 0, little)) return std::nullopt;
    return out;
}

// The DATA submessage rewritten for a key hash, or nullopt to keep it. The key of a DATA that carries
// a whole sample and disposes or unregisters its instance goes to `readSample`.
std::optional<std::vector<std::uint8_t>> RewriteData(std::span<const std::uint8_t> sub, const std::array<std::uint8_t, 12>& prefix,
                                                     std::uint16_t vendorId, const KeyReader& read, const SampleReader& readSample)
{
    const std::uint8_t flags = sub[1];
    const bool keyOnly = (flags & kFlagKey) != 0 && (flags & kFlagData) == 0;
    const bool withData = (flags & kFlagData) != 0 && (flags & kFlagKey) == 0 && (flags & kFlagInlineQos) != 0 && readSample;
    if ((!keyOnly && !withData) || (flags & kFlagNonStandardPayload) != 0) return std::nullopt;
    const bool little = (flags & kFlagEndianness) != 0;
    const auto body = sub.subspan(kSubmessageHeaderSize);
    if (body.size() < kDataFixedSize) return std::nullopt;
    const std::size_t toInlineQos = wire::Read16(&body[2], !little);
    const std::size_t inlineAt = 4 + toInlineQos;
    if (toInlineQos < kDataFixedSize - 4 || inlineAt > body.size()) return std::nullopt;
    std::vector<Parameter> parameters;
    std::size_t inlineSize = 0;
    if ((flags & kFlagInlineQos) != 0 && !InlineQos(body.subspan(inlineAt), little, parameters, inlineSize)) return std::nullopt;
    const auto serializedKey = body.subspan(inlineAt + inlineSize);
    if (serializedKey.empty()) return std::nullopt;

    if (withData) {
        const std::uint8_t status = StatusOf(parameters);
        if (status != 0)
            readSample(WriterOf(body, prefix), SequenceOf(body, little), serializedKey, vendorId,
                       (status & kStatusUnregistered) != 0);
        return std::nullopt;
    }
    return KeyHashData(body, little, parameters, serializedKey, prefix, vendorId, read);
}

// The DATA_FRAG submessages of a reassembled key as its writer sent them, a fragment each, the first
// with the inline QoS: what goes on when the key is not read. None is longer than the writer's
// submessage of the same fragment, which fitted one datagram.
std::vector<std::uint8_t> KeyFragmentsOf(std::span<const std::uint8_t> fragBody, bool little, const KeyFragments::Whole& whole)
{
    std::vector<std::uint8_t> out;
    const std::size_t size = whole.serializedKey.size();
    for (std::size_t offset = 0, index = 1; offset < size; offset += whole.fragmentSize, ++index) {
        const bool first = index == 1 && !whole.inlineQos.empty();
        const std::size_t from = out.size();
        out.push_back(kDataFrag);
        out.push_back(static_cast<std::uint8_t>((little ? kFlagEndianness : 0) | kFlagFragKey | (first ? kFlagInlineQos : 0)));
        PutU16(out, 0, little);
        out.push_back(0);
        out.push_back(0);
        PutU16(out, static_cast<std::uint16_t>(kDataFragFixedSize - 4), little);
        out.insert(out.end(), fragBody.begin() + 4, fragBody.begin() + kDataFixedSize);
        PutU32(out, static_cast<std::uint32_t>(index), little);
        PutU16(out, 1, little);
        PutU16(out, whole.fragmentSize, little);
        PutU32(out, static_cast<std::uint32_t>(size), little);
        if (first) out.insert(out.end(), whole.inlineQos.begin(), whole.inlineQos.end());
        const auto bytes = std::span(whole.serializedKey).subspan(offset, std::min<std::size_t>(whole.fragmentSize, size - offset));
        out.insert(out.end(), bytes.begin(), bytes.end());
        if (!SetLength(out, from, little)) out.resize(from);
    }
    return out;
}

// A fragment of key-only data too long to reassemble here (`payloadAt`: where its bytes of the key begin
// in the submessage body) as a fragment of data, the key's representation id marked in the first (see
// UnreadKey.h). Fast DDS takes data for alive: a dispose or unregister is told of.
std::vector<std::uint8_t> UnreadKeyFragment(std::span<const std::uint8_t> sub, bool little, std::size_t payloadAt,
                                            const std::vector<Parameter>& parameters,
                                            const std::array<std::uint8_t, 12>& prefix, std::uint16_t vendorId,
                                            const DisposingFragment& noteDisposing)
{
    const auto body = sub.subspan(kSubmessageHeaderSize);
    std::vector<std::uint8_t> out(sub.begin(), sub.end());
    out[1] = static_cast<std::uint8_t>(out[1] & ~kFlagFragKey);
    const std::size_t idAt = kSubmessageHeaderSize + payloadAt;
    if (wire::Read32(&body[20], !little) == 1 && idAt + 4 <= out.size() && out[idAt] == 0) out[idAt] = kUnreadKeyMark;
    const std::uint8_t status = StatusOf(parameters);
    if (status != 0 && noteDisposing)
        noteDisposing(WriterOf(body, prefix), SequenceOf(body, little), vendorId, (status & kStatusDisposed) != 0,
                      (status & kStatusUnregistered) != 0);
    return out;
}

// Whether a DATA_FRAG submessage is a fragment of key-only data that `fragments` reassembles (it is
// then taken out of the message). `replacement` gets what goes in its place once the key is whole: a
// DATA rewritten for its key hash, or the fragments as they came where the key is not read. A fragment
// of a key too long to reassemble is replaced at once by a fragment of data (see UnreadKeyFragment).
bool TakeKeyFragment(std::span<const std::uint8_t> sub, const std::array<std::uint8_t, 12>& prefix, std::uint16_t vendorId,
                     const KeyReader& read, KeyFragments& fragments, const DisposingFragment& noteDisposing,
                     std::optional<std::vector<std::uint8_t>>& replacement)
{
    const std::uint8_t flags = sub[1];
    if ((flags & kFlagFragKey) == 0 || (flags & kFlagFragNonStandardPayload) != 0) return false;
    const bool little = (flags & kFlagEndianness) != 0;
    const auto body = sub.subspan(kSubmessageHeaderSize);
    if (body.size() < kDataFragFixedSize) return false;
    const std::size_t toInlineQos = wire::Read16(&body[2], !little);
    const std::size_t inlineAt = 4 + toInlineQos;
    if (toInlineQos < kDataFragFixedSize - 4 || inlineAt > body.size()) return false;
    const std::uint32_t sampleSize = wire::Read32(&body[28], !little);
    if (sampleSize == 0) return false;
    std::vector<Parameter> parameters;
    std::size_t inlineSize = 0;
    if ((flags & kFlagInlineQos) != 0 && !InlineQos(body.subspan(inlineAt), little, parameters, inlineSize)) return false;
    if (!KeyFragments::Takes(sampleSize)) {
        if (fragments.FirstOversized())
            VT_LOG(Velorin::warning, "Key-only data of " + std::to_string(sampleSize) + " bytes exceeds the " +
                                         std::to_string(KeyFragments::kMaxKeyBytes) +
                                         " bytes a key is read up to: such keys are not read (their samples come with the key "
                                         "members of their instance's alive samples, if any)");
        replacement = UnreadKeyFragment(sub, little, inlineAt + inlineSize, parameters, prefix, vendorId, noteDisposing);
        return true;
    }

    const std::uint32_t first = wire::Read32(&body[20], !little);
    const std::size_t count = wire::Read16(&body[24], !little);
    const std::uint16_t fragmentSize = wire::Read16(&body[26], !little);
    auto payload = body.subspan(inlineAt + inlineSize);
    payload = payload.first(std::min(payload.size(), count * fragmentSize));
    const auto whole = fragments.Add(WriterOf(body, prefix), SequenceOf(body, little).Value(), sampleSize, first, fragmentSize,
                                     payload, body.subspan(inlineAt, inlineSize));
    if (!whole) return true;
    std::vector<Parameter> wholeParameters;
    std::size_t wholeInlineSize = 0;
    if (whole->inlineQos.empty() || InlineQos(whole->inlineQos, little, wholeParameters, wholeInlineSize))
        replacement = KeyHashData(body, little, wholeParameters, whole->serializedKey, prefix, vendorId, read);
    if (!replacement) replacement = KeyFragmentsOf(body, little, *whole);
    return true;
}

// Notes a DATA_FRAG whose inline QoS disposes or unregisters its instance: a write-dispose of a
// sample in fragments, which Fast DDS would deliver as alive data. Its fragments go on as received.
void NoteDisposingFragment(std::span<const std::uint8_t> sub, const std::array<std::uint8_t, 12>& prefix,
                           std::uint16_t vendorId, const DisposingFragment& note)
{
    const std::uint8_t flags = sub[1];
    if ((flags & kFlagInlineQos) == 0 || (flags & (kFlagFragKey | kFlagFragNonStandardPayload)) != 0) return;
    const bool little = (flags & kFlagEndianness) != 0;
    const auto body = sub.subspan(kSubmessageHeaderSize);
    if (body.size() < kDataFragFixedSize) return;
    const std::size_t toInlineQos = wire::Read16(&body[2], !little);
    const std::size_t inlineAt = 4 + toInlineQos;
    if (toInlineQos < kDataFragFixedSize - 4 || inlineAt > body.size()) return;
    std::vector<Parameter> parameters;
    std::size_t inlineSize = 0;
    if (!InlineQos(body.subspan(inlineAt), little, parameters, inlineSize)) return;
    const std::uint8_t status = StatusOf(parameters);
    if (status != 0)
        note(WriterOf(body, prefix), SequenceOf(body, little), vendorId, (status & kStatusDisposed) != 0,
             (status & kStatusUnregistered) != 0);
}

class KeyOnlyDataTransport : public RewritingTransport {
public:
    explicit KeyOnlyDataTransport(const KeyOnlyDataTransportDescriptor& descriptor)
        : RewritingTransport(descriptor), read_(descriptor.read), readSample_(descriptor.readSample),
          noteDisposing_(descriptor.noteDisposing)
    {
    }

private:
    std::optional<std::vector<std::uint8_t>> Rewrite(std::span<const std::uint8_t> message) override
    {
        return RewriteKeyOnlyData(message, read_, readSample_, &fragments_, noteDisposing_);
    }

    KeyReader read_;
    SampleReader readSample_;
    DisposingFragment noteDisposing_;
    KeyFragments fragments_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> RewriteKeyOnlyData(std::span<const std::uint8_t> message, const KeyReader& read,
                                                            const SampleReader& readSample, KeyFragments* fragments,
                                                            const DisposingFragment& noteDisposing)
{
    return EditSubmessages(message, [&](const Submessage& sub) -> std::optional<std::vector<std::uint8_t>> {
        if (sub.id == kData) return RewriteData(sub.bytes, sub.prefix, sub.vendorId, read, readSample);
        if (sub.id != kDataFrag) return std::nullopt;
        std::optional<std::vector<std::uint8_t>> replacement;
        if (fragments && TakeKeyFragment(sub.bytes, sub.prefix, sub.vendorId, read, *fragments, noteDisposing, replacement)) {
            if (!replacement) replacement.emplace();  // taken and left out
            return replacement;
        }
        if (noteDisposing) NoteDisposingFragment(sub.bytes, sub.prefix, sub.vendorId, noteDisposing);
        return std::nullopt;
    });
}

rtps::TransportInterface* KeyOnlyDataTransportDescriptor::create_transport() const
{
    return new KeyOnlyDataTransport(*this);
}

}  // namespace mw
