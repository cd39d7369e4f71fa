// Bytes from the wire through our Cyclone DDS sertype, as Cyclone hands them over: a received sample or
// serialized key in fragments (from_ser) and in pieces (from_ser_iov), a key hash (from_keyhash), then
// what Cyclone asks of each: the instance's key (to_untyped), the key hash, the bytes again with padding.
// A key that cannot be read is expected (the sample goes under the nil instance), and so is a refusal (no
// serdata: Cyclone drops the sample); a crash, a sanitizer report, a leak, bytes that do not come back as
// they went in or an instance key that does not find its sample are findings.
//
// Input: one byte picking the type, one options byte (bits 0-1 the sending vendor, bits 2-4 the pieces
// less one, bit 5 overlapping fragments), a 16-byte key hash, then the serialized sample or key with
// its encapsulation header.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <dds/ddsi/q_radmin.h>

#include "middleware/transport/ReceivedSample.h"
#include "middleware/transport/cyclone/SerializedType.h"
#include "middleware/xml/TypeLoader.h"

namespace {

constexpr std::size_t kHeaderSize = 2 + 16;
// Where a fragment's bytes start in its message: the RTPS header (20), then a DATA submessage's header (4)
// and fixed fields (20).
constexpr std::uint32_t kSubmessageOffset = 20;
constexpr std::uint32_t kPayloadOffset = 44;
// Payload offsets are 16-bit in Cyclone's receive buffers.
constexpr std::size_t kMaxPayload = 65535 - kPayloadOffset;

constexpr std::array<std::uint16_t, 4> kVendors{0x0000, mw::kVendorEclipse, mw::kVendorEprosima, 0x0101};

struct SertypeDeleter {
    void operator()(ddsi_sertype* t) const { ddsi_sertype_unref(t); }
};
using SertypePtr = std::unique_ptr<ddsi_sertype, SertypeDeleter>;

struct SerdataDeleter {
    void operator()(ddsi_serdata* d) const { ddsi_serdata_unref(d); }
};
using SerdataPtr = std::unique_ptr<ddsi_serdata, SerdataDeleter>;

// One sertype per test type, made once: their learnt key hashes carry over from one input to the next,
// as they do over a reader's life.
const std::vector<SertypePtr>& Sertypes()
{
    static const std::vector<SertypePtr> sertypes = [] {
        mw::TypeRegistry registry;
        mw::LoadTypesFromFile(VT_SOURCE_DIR "/fuzz/serdata/types.xml", registry);
        std::vector<SertypePtr> out;
        for (const char* name : {"FuzzSerdata::ShortKey", "FuzzSerdata::StampedKey", "FuzzSerdata::LongKey",
                                 "FuzzSerdata::NoKey", "FuzzSerdata::WideKey"}) {
            const auto type = registry.Find(name);
            if (!type) std::abort();
            out.emplace_back(mw::NewSerializedType(name, type));
        }
        return out;
    }();
    return sertypes;
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "serdata finding: %s\n", what);
    std::abort();
}

// A received message holding one fragment of a sample, laid out as Cyclone's receive buffer keeps it:
// the message header with the sender's vendor, a DATA submessage with the writer and sequence number
// already in host byte order, then the fragment's bytes. Each fragment has a buffer of its own, so that
// reading past one shows.
class Fragment {
public:
    Fragment(std::uint16_t vendor, std::span<const std::uint8_t> payload, std::uint32_t min)
        : storage_(new unsigned char[sizeof(nn_rmsg) + kPayloadOffset + payload.size()]())
    {
        auto* rmsg = reinterpret_cast<nn_rmsg*>(storage_.get());
        rmsg->chunk.u.size = static_cast<std::uint32_t>(kPayloadOffset + payload.size());
        unsigned char* message = NN_RMSG_PAYLOAD(rmsg);
        const unsigned char header[8] = {'R', 'T', 'P', 'S', 2, 3, static_cast<unsigned char>(vendor >> 8),
                                         static_cast<unsigned char>(vendor)};
        std::memcpy(message, header, sizeof header);
        for (int i = 0; i < 12; ++i) message[8 + i] = static_cast<unsigned char>(0x40 + i);
        const std::uint32_t writerId = 0x00000102;
        const std::int32_t high = 0;
        const std::uint32_t low = 7;
        std::memcpy(message + kSubmessageOffset + 12, &writerId, 4);
        std::memcpy(message + kSubmessageOffset + 16, &high, 4);
        std::memcpy(message + kSubmessageOffset + 20, &low, 4);
        if (!payload.empty()) std::memcpy(message + kPayloadOffset, payload.data(), payload.size());
        rdata_.rmsg = rmsg;
        rdata_.min = min;
        rdata_.maxp1 = min + static_cast<std::uint32_t>(payload.size());
        rdata_.submsg_zoff = NN_OFF_TO_ZOFF(kSubmessageOffset);
        rdata_.payload_zoff = NN_OFF_TO_ZOFF(kPayloadOffset);
    }
    nn_rdata* Rdata() { return &rdata_; }

private:
    std::unique_ptr<unsigned char[]> storage_;
    nn_rdata rdata_{};
};

// The sample split into `pieces` fragments in order, each reaching back up to `overlap` bytes into
// the one before (never to its start), as Cyclone's defragmenter chains them.
std::vector<std::unique_ptr<Fragment>> Fragments(std::span<const std::uint8_t> bytes, std::uint16_t vendor,
                                                 std::size_t pieces, std::size_t overlap)
{
    std::vector<std::unique_ptr<Fragment>> chain;
    std::size_t previousMin = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t begin = bytes.size() * i / pieces;
        const std::size_t end = bytes.size() * (i + 1) / pieces;
        if (end == begin) continue;
        std::size_t min = begin;
        if (!chain.empty()) min = std::max(previousMin + 1, begin > overlap ? begin - overlap : 0);
        chain.push_back(std::make_unique<Fragment>(vendor, bytes.subspan(min, end - min), static_cast<std::uint32_t>(min)));
        if (chain.size() > 1) chain[chain.size() - 2]->Rdata()->nextfrag = chain.back()->Rdata();
        previousMin = min;
    }
    return chain;
}

// What Cyclone asks of a sample it keeps or sends on: its size, key hash, instance key, bytes (whole and
// from the middle, padded to a multiple of 4, copied and by reference) and printed form. `bytes` is what
// went in, or empty when unknown.
void Exercise(ddsi_serdata* d, std::span<const std::uint8_t> bytes, bool known)
{
    const std::uint32_t size = ddsi_serdata_size(d);
    if (known && size != bytes.size()) Fail("size differs from the bytes received");
    ddsi_keyhash hash;
    ddsi_serdata_get_keyhash(d, &hash, false);
    ddsi_serdata_get_keyhash(d, &hash, true);

    const std::size_t padded = (size + 3u) & ~std::size_t{3};
    std::vector<std::uint8_t> out(padded + 1, 0xa5);
    ddsi_serdata_to_ser(d, 0, padded, out.data());
    if (known && size > 0 && std::memcmp(out.data(), bytes.data(), size) != 0) Fail("to_ser differs from the bytes received");
    for (std::size_t i = size; i < padded; ++i)
        if (out[i] != 0) Fail("to_ser padding is not zero");
    if (out[padded] != 0xa5) Fail("to_ser wrote past its range");
    const std::size_t middle = size / 2;
    if (padded > middle) {
        ddsi_serdata_to_ser(d, middle, padded - middle, out.data());
        if (known && size > middle && std::memcmp(out.data(), bytes.data() + middle, size - middle) != 0)
            Fail("to_ser from an offset differs from the bytes received");
        for (const std::size_t off : {std::size_t{0}, middle}) {
            ddsrt_iovec_t ref{};
            ddsi_serdata* held = ddsi_serdata_to_ser_ref(d, off, padded - off, &ref);
            if (known && size > off && std::memcmp(ref.iov_base, bytes.data() + off, size - off) != 0)
                Fail("to_ser_ref differs from the bytes received");
            ddsi_serdata_to_ser_unref(held, &ref);
        }
    }

    char text[64];
    (void)ddsi_serdata_print(d, text, sizeof text);

    const SerdataPtr key(ddsi_serdata_to_untyped(d));
    if (!key) return;
    if (!ddsi_serdata_eqkey(d, key.get())) Fail("the instance key names another instance");
    ddsi_keyhash keyHash;
    ddsi_serdata_get_keyhash(key.get(), &keyHash, false);
    if (std::memcmp(keyHash.value, hash.value, sizeof hash.value) != 0) Fail("the instance key has another key hash");
    (void)mw::KeyMembersOf(key.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kHeaderSize || size - kHeaderSize > kMaxPayload) return -1;
    const auto& sertypes = Sertypes();
    const ddsi_sertype* type = sertypes[data[0] % sertypes.size()].get();
    const std::uint8_t options = data[1];
    const std::uint16_t vendor = kVendors[options & 3];
    const std::size_t pieces = 1 + ((options >> 2) & 7);
    const std::size_t overlap = (options & 0x20) ? 6 : 0;
    ddsi_keyhash keyHash;
    std::memcpy(keyHash.value, data + 2, 16);
    const std::span<const std::uint8_t> bytes(data + kHeaderSize, size - kHeaderSize);

    for (const ddsi_serdata_kind kind : {SDK_DATA, SDK_KEY}) {
        // Received: a DATA or DATA_FRAG's payload, or a serialized key.
        if (!bytes.empty()) {
            auto chain = Fragments(bytes, vendor, pieces, overlap);
            const SerdataPtr received(ddsi_serdata_from_ser(type, kind, chain.front()->Rdata(), bytes.size()));
            if (received) Exercise(received.get(), bytes, true);
        }

        // Written through dds_writecdr, or a serialized sample handed on: the same bytes in pieces.
        std::vector<ddsrt_iovec_t> iov;
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::size_t begin = bytes.size() * i / pieces;
            const std::size_t end = bytes.size() * (i + 1) / pieces;
            iov.push_back({const_cast<std::uint8_t*>(bytes.data() + begin), static_cast<ddsrt_iov_len_t>(end - begin)});
        }
        const SerdataPtr fromIov(ddsi_serdata_from_ser_iov(type, kind, static_cast<ddsrt_msg_iovlen_t>(iov.size()), iov.data(),
                                                           bytes.size()));
        if (fromIov) Exercise(fromIov.get(), bytes, true);
    }

    // A dispose or unregister that names its instance by key hash alone.
    const SerdataPtr fromHash(ddsi_serdata_from_keyhash(type, &keyHash));
    if (fromHash) Exercise(fromHash.get(), {}, false);
    return 0;
}
