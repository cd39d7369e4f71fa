#include "middleware/transport/cyclone/SerializedType.h"

#include <dds/ddsi/q_radmin.h>
#include <dds/ddsrt/heap.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/log/EngineLog.h"
#include "core/log/RemoteNames.h"
#include "middleware/cdr/Cdr.h"
#include "middleware/cdr/Md5.h"
#include "middleware/transport/ReceivedSample.h"
#include "middleware/transport/keys/SerializedKey.h"
#include "middleware/xml/TypeEquality.h"

namespace mw {

namespace {

using KeyHashBytes = std::array<std::uint8_t, 16>;

// Writers that compute the key hash with XCDR1's 8-byte alignment (Fast DDS 2.x) send another hash than
// ours for keys with 8-byte members; a dispose carrying only that hash is matched through these.
class OtherLayoutHashes {
public:
    static constexpr std::size_t kMaxEntries = 65536;

    void Add(const KeyHashBytes& other, const KeyHashBytes& ours)
    {
        std::lock_guard lock(mutex_);
        if (!map_.emplace(other, ours).second) return;
        order_.push_back(other);
        if (order_.size() > kMaxEntries) {
            map_.erase(order_.front());
            order_.pop_front();
        }
    }
    std::optional<KeyHashBytes> Find(const KeyHashBytes& other) const
    {
        std::lock_guard lock(mutex_);
        auto it = map_.find(other);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<KeyHashBytes, KeyHashBytes> map_;
    std::deque<KeyHashBytes> order_;
};

struct SertypeState {
    DynamicTypePtr type;
    std::string name;
    bool keyed = false;
    // Whether the key hash is the key itself (the key never takes more than 16 bytes).
    bool hashHoldsKey = false;
    // Whether XCDR1 alignment lays the key out otherwise than XCDR2 (some key member takes 8 bytes).
    bool otherLayout = false;
    std::uint64_t id = 0;
    OtherLayoutHashes otherHashes;
    std::atomic<bool> unreadableReported{false};
};

struct SerializedSertype {
    ddsi_sertype c;
    SertypeState* state;
};

const SertypeState& StateOf(const ddsi_sertype* type)
{
    return *reinterpret_cast<const SerializedSertype*>(type)->state;
}

SertypeState& MutableStateOf(const ddsi_sertype* type)
{
    return *reinterpret_cast<const SerializedSertype*>(type)->state;
}

std::int64_t NowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

SerializedSample* NewSample(const ddsi_sertype* type, ddsi_serdata_kind kind, std::size_t size)
{
    auto* d = new SerializedSample{};
    ddsi_serdata_init(&d->c, type, kind);
    const auto& state = StateOf(type);
    d->typeId = state.id;
    d->keyed = state.keyed;
    d->bytes = size > 0 ? new std::uint8_t[size] : nullptr;
    d->size = static_cast<std::uint32_t>(size);
    d->writerSequence = -1;
    d->wideCharSize = 2;
    return d;
}

void SetBytes(SerializedSample& d, const std::vector<std::uint8_t>& bytes)
{
    delete[] d.bytes;
    d.bytes = bytes.empty() ? nullptr : new std::uint8_t[bytes.size()];
    if (!bytes.empty()) std::memcpy(d.bytes, bytes.data(), bytes.size());
    d.size = static_cast<std::uint32_t>(bytes.size());
}

std::uint32_t HashOf(const SerializedSample& d)
{
    // FNV-1a over the key hash and the type: instances of one type spread over the whole table.
    std::uint32_t h = 2166136261u;
    auto mix = [&h](std::uint8_t byte) { h = (h ^ byte) * 16777619u; };
    if (d.keyed)
        for (const auto b : d.keyHash) mix(b);
    for (int i = 0; i < 8; ++i) mix(static_cast<std::uint8_t>(d.typeId >> (8 * i)));
    return h ^ d.c.type->serdata_basehash;
}

std::uint8_t WideCharSizeOfVendor(std::uint16_t vendorId)
{
    return WideCharSizeOf(vendorId);
}

// Reads what a sample's key is: its hash, filed under the nil hash when the bytes cannot be read (the
// reader's dissection then reports the sample).
void ReadKey(SerializedSample& d, const SertypeState& state, std::uint8_t wideCharSize)
{
    d.keyHash = {};
    if (!state.keyed) return;
    const std::span<const std::uint8_t> bytes(d.bytes, d.size);
    try {
        if (d.c.kind == SDK_KEY) {
            d.keyHash = ComputeKeyHash(SampleOfSerializedKey(state.type, bytes, wideCharSize));
        } else {
            d.keyHash = ComputeKeyHash(FromCdrBuffer(state.type, bytes, CdrOptions{wideCharSize}));
        }
    } catch (const std::exception& e) {
        try {
            // Fast DDS 2.x writes 4-byte wide characters; a sample may have come on from such a writer.
            if (wideCharSize != 4) {
                d.keyHash = d.c.kind == SDK_KEY ? ComputeKeyHash(SampleOfSerializedKey(state.type, bytes, 4))
                                                : ComputeKeyHash(FromCdrBuffer(state.type, bytes, CdrOptions{4}));
                d.wideCharSize = 4;
                return;
            }
        } catch (const std::exception&) {
        }
        if (!MutableStateOf(d.c.type).unreadableReported.exchange(true))
            VT_LOG(Velorin::warning, "The key of a sample of type " + EscapedRemoteName(state.name) +
                                         " cannot be read (" + e.what() +
                                         "): it is filed under the nil instance handle (reported once per type)");
    }
}

// The RTPS header and DATA or DATA_FRAG submessage the first fragment came in: the sending participant's
// vendor, the writer's GUID and the sample's sequence number. Cyclone has validated both and turned the
// submessage's fields into host byte order in place.
void ReadOrigin(SerializedSample& d, const nn_rdata* first)
{
    const unsigned char* message = NN_RMSG_PAYLOAD(first->rmsg);
    const std::uint32_t messageSize = first->rmsg->chunk.u.size;
    if (messageSize < 20 || std::memcmp(message, "RTPS", 4) != 0) return;
    d.vendorId = static_cast<std::uint16_t>(message[6] << 8 | message[7]);
    const std::uint32_t submessage = NN_RDATA_SUBMSG_OFF(first);
    // Submessage header 4, extraFlags 2, octetsToInlineQos 2, readerId 4, writerId 4, writerSN 8.
    if (submessage == 0 || submessage + 24 > messageSize) return;
    std::memcpy(d.writer.data(), message + 8, 12);
    std::uint32_t writerId = 0;
    std::memcpy(&writerId, message + submessage + 12, 4);
    for (int i = 0; i < 4; ++i) d.writer[12 + i] = static_cast<std::uint8_t>(writerId >> (24 - 8 * i));
    std::int32_t high = 0;
    std::uint32_t low = 0;
    std::memcpy(&high, message + submessage + 16, 4);
    std::memcpy(&low, message + submessage + 20, 4);
    d.writerSequence = static_cast<std::int64_t>(high) * 4294967296LL + low;
}

// Serdata operations.

bool EqKey(const ddsi_serdata* a, const ddsi_serdata* b)
{
    const auto& x = SampleOf(a);
    const auto& y = SampleOf(b);
    if (x.typeId != y.typeId) return false;
    return !x.keyed || x.keyHash == y.keyHash;
}

std::uint32_t GetSize(const ddsi_serdata* d)
{
    return SampleOf(d).size;
}

ddsi_serdata* Finish(SerializedSample* d, std::uint8_t wideCharSize)
{
    ReadKey(*d, StateOf(d->c.type), wideCharSize);
    d->c.hash = HashOf(*d);
    return &d->c;
}

ddsi_serdata* FromSer(const ddsi_sertype* type, ddsi_serdata_kind kind, const nn_rdata* fragchain, std::size_t size)
{
    auto* d = NewSample(type, kind, size);
    d->receptionTime = NowNanoseconds();
    if (fragchain) ReadOrigin(*d, fragchain);
    // Fragments may overlap; each adds what lies beyond the bytes copied so far.
    std::uint32_t off = 0;
    for (const nn_rdata* frag = fragchain; frag && off < size; frag = frag->nextfrag) {
        if (frag->maxp1 <= off) continue;
        const unsigned char* payload = NN_RMSG_PAYLOADOFF(frag->rmsg, NN_RDATA_PAYLOAD_OFF(frag));
        const std::uint32_t end = std::min<std::uint32_t>(frag->maxp1, static_cast<std::uint32_t>(size));
        if (frag->min > off) break;
        std::memcpy(d->bytes + off, payload + (off - frag->min), end - off);
        off = end;
    }
    if (off < size) std::memset(d->bytes + off, 0, size - off);
    d->wideCharSize = WideCharSizeOfVendor(d->vendorId);
    return Finish(d, d->wideCharSize);
}

// Cyclone hands a sample to a reader of another (unequal) sertype by reading it out with to_ser_ref and
// making a new one with from_ser_iov on the same thread: the sample being read out, whose origin the new
// one keeps.
thread_local const SerializedSample* readingOut = nullptr;

ddsi_serdata* FromSerIov(const ddsi_sertype* type, ddsi_serdata_kind kind, ddsrt_msg_iovlen_t niov, const ddsrt_iovec_t* iov,
                         std::size_t size)
{
    auto* d = NewSample(type, kind, size);
    d->receptionTime = NowNanoseconds();
    const SerializedSample* origin = readingOut;
    if (origin && niov == 1 && iov[0].iov_base == origin->bytes && size == origin->size) {
        d->writer = origin->writer;
        d->writerSequence = origin->writerSequence;
        d->vendorId = origin->vendorId;
        d->receptionTime = origin->receptionTime;
        d->wideCharSize = origin->wideCharSize;
    }
    std::size_t off = 0;
    for (ddsrt_msg_iovlen_t i = 0; i < niov && off < size; ++i) {
        const std::size_t n = std::min<std::size_t>(iov[i].iov_len, size - off);
        std::memcpy(d->bytes + off, iov[i].iov_base, n);
        off += n;
    }
    if (off < size) std::memset(d->bytes + off, 0, size - off);
    return Finish(d, d->wideCharSize);
}

ddsi_serdata* FromKeyhash(const ddsi_sertype* type, const ddsi_keyhash* keyhash)
{
    const auto& state = StateOf(type);
    auto* d = NewSample(type, SDK_KEY, 0);
    d->receptionTime = NowNanoseconds();
    if (state.keyed) {
        std::memcpy(d->keyHash.data(), keyhash->value, 16);
        if (state.otherLayout)
            if (auto ours = state.otherHashes.Find(d->keyHash)) d->keyHash = *ours;
        if (state.hashHoldsKey) {
            try {
                if (auto sample = SampleOfKeyHash(state.type, d->keyHash)) SetBytes(*d, KeySourceOf(*sample, 2));
            } catch (const std::exception&) {
                // A hash that is no key of this type: the instance goes by the hash alone.
            }
        }
    }
    d->c.hash = HashOf(*d);
    return &d->c;
}

ddsi_serdata* FromSample(const ddsi_sertype* type, ddsi_serdata_kind kind, const void* sample)
{
    const auto& outgoing = *static_cast<const OutgoingSample*>(sample);
    const auto& state = StateOf(type);
    SerializedSample* d = nullptr;
    const std::span<const std::uint8_t> bytes(outgoing.bytes, outgoing.size);
    if (kind == SDK_KEY && state.keyed) {
        // A dispose or unregister sends the key members alone, as readers expect a serialized key.
        d = NewSample(type, SDK_KEY, 0);
        try {
            SetBytes(*d, KeySourceOfSerialized(state.type, bytes, outgoing.wideCharSize));
        } catch (const std::exception&) {
            ddsi_serdata_unref(&d->c);
            return nullptr;
        }
    } else {
        d = NewSample(type, kind, bytes.size());
        if (!bytes.empty()) std::memcpy(d->bytes, bytes.data(), bytes.size());
    }
    d->writer = outgoing.writer;
    d->writerSequence = outgoing.sequence;
    d->vendorId = kVendorEclipse;
    d->wideCharSize = outgoing.wideCharSize;
    d->receptionTime = NowNanoseconds();
    return Finish(d, outgoing.wideCharSize);
}

void ToSer(const ddsi_serdata* d, std::size_t off, std::size_t sz, void* buf)
{
    const auto& s = SampleOf(d);
    auto* out = static_cast<std::uint8_t*>(buf);
    const std::size_t available = off < s.size ? std::min<std::size_t>(sz, s.size - off) : 0;
    if (available > 0) std::memcpy(out, s.bytes + off, available);
    // Up to the next multiple of 4, which the protocol may ask for: zeros.
    if (available < sz) std::memset(out + available, 0, sz - available);
}

ddsi_serdata* ToSerRef(const ddsi_serdata* d, std::size_t off, std::size_t sz, ddsrt_iovec_t* ref)
{
    const auto& s = SampleOf(d);
    if (off + sz <= s.size) {
        ref->iov_base = s.bytes + off;
        ref->iov_len = static_cast<ddsrt_iov_len_t>(sz);
        readingOut = &s;
        return ddsi_serdata_ref(d);
    }
    // The padding past the sample: a copy that the matching unref frees.
    auto* copy = static_cast<std::uint8_t*>(ddsrt_malloc(sz));
    ToSer(d, off, sz, copy);
    ref->iov_base = copy;
    ref->iov_len = static_cast<ddsrt_iov_len_t>(sz);
    return ddsi_serdata_ref(d);
}

void ToSerUnref(ddsi_serdata* d, const ddsrt_iovec_t* ref)
{
    const auto& s = SampleOf(d);
    if (readingOut == &s) readingOut = nullptr;
    const auto* base = static_cast<const std::uint8_t*>(ref->iov_base);
    if (base < s.bytes || base >= s.bytes + s.size) ddsrt_free(ref->iov_base);
    ddsi_serdata_unref(d);
}

bool CopyOut(const SerializedSample& s, void* sample)
{
    auto& taken = *static_cast<TakenSampleBytes*>(sample);
    ddsrt_free(taken.bytes);
    taken.bytes = static_cast<std::uint8_t*>(ddsrt_malloc(s.size > 0 ? s.size : 1));
    if (s.size > 0) std::memcpy(taken.bytes, s.bytes, s.size);
    taken.size = s.size;
    return true;
}

bool ToSample(const ddsi_serdata* d, void* sample, void**, void*)
{
    return CopyOut(SampleOf(d), sample);
}

// The key of a new instance, kept by Cyclone for as long as the instance lives: the key members alone,
// so that samples without data of the instance can say which it is.
ddsi_serdata* ToUntyped(const ddsi_serdata* d)
{
    const auto& s = SampleOf(d);
    auto* key = new SerializedSample{};
    ddsi_serdata_init(&key->c, d->type, SDK_KEY);
    key->typeId = s.typeId;
    key->keyed = s.keyed;
    key->keyHash = s.keyHash;
    key->c.hash = s.c.hash;
    key->writerSequence = -1;
    if (d->type != nullptr && s.keyed && s.size > 0) {
        const auto& state = StateOf(d->type);
        const std::span<const std::uint8_t> bytes(s.bytes, s.size);
        const std::uint8_t wide = s.wideCharSize;
        try {
            const DynamicData sample = d->kind == SDK_KEY ? SampleOfSerializedKey(state.type, bytes, wide)
                                                          : FromCdrBuffer(state.type, bytes, CdrOptions{wide});
            SetBytes(*key, KeySourceOf(sample, 2));
            if (state.otherLayout) {
                // The hash another writer may send for the same key (see OtherLayoutHashes).
                const auto other = SerializeKey(sample, CdrVersion::XCDR1);
                // As the key itself where it fits 16 bytes, else (or where the writer computes it so) as its digest.
                auto& others = MutableStateOf(d->type).otherHashes;
                if (other.size() <= 16) {
                    KeyHashBytes asKey{};
                    std::memcpy(asKey.data(), other.data(), other.size());
                    if (asKey != s.keyHash) others.Add(asKey, s.keyHash);
                }
                if (const auto digest = Md5(other); digest != s.keyHash) others.Add(digest, s.keyHash);
            }
        } catch (const std::exception&) {
            // A key that cannot be read goes without its members.
        }
    } else if (d->kind == SDK_KEY && s.size > 0) {
        // Already the key members alone (from a key hash).
        SetBytes(*key, std::vector<std::uint8_t>(s.bytes, s.bytes + s.size));
    }
    // Untyped: the sertype may go before the instance does.
    key->c.type = nullptr;
    return &key->c;
}

bool UntypedToSample(const ddsi_sertype*, const ddsi_serdata* d, void* sample, void**, void*)
{
    return CopyOut(SampleOf(d), sample);
}

void Free(ddsi_serdata* d)
{
    auto* s = reinterpret_cast<SerializedSample*>(d);
    delete[] s->bytes;
    delete s;
}

std::size_t Print(const ddsi_sertype*, const ddsi_serdata* d, char* buf, std::size_t size)
{
    const int n = std::snprintf(buf, size, "(%u serialized bytes)", static_cast<unsigned>(SampleOf(d).size));
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

void GetKeyhash(const ddsi_serdata* d, ddsi_keyhash* buf, bool)
{
    std::memcpy(buf->value, SampleOf(d).keyHash.data(), 16);
}

const ddsi_serdata_ops kSerdataOps = [] {
    ddsi_serdata_ops ops{};
    ops.eqkey = EqKey;
    ops.get_size = GetSize;
    ops.from_ser = FromSer;
    ops.from_ser_iov = FromSerIov;
    ops.from_keyhash = FromKeyhash;
    ops.from_sample = FromSample;
    ops.to_ser = ToSer;
    ops.to_ser_ref = ToSerRef;
    ops.to_ser_unref = ToSerUnref;
    ops.to_sample = ToSample;
    ops.to_untyped = ToUntyped;
    ops.untyped_to_sample = UntypedToSample;
    ops.free = Free;
    ops.print = Print;
    ops.get_keyhash = GetKeyhash;
    return ops;
}();

// Sertype operations.

void FreeSertype(ddsi_sertype* type)
{
    auto* t = reinterpret_cast<SerializedSertype*>(type);
    delete t->state;
    ddsi_sertype_fini(type);
    delete t;
}

void ZeroSamples(const ddsi_sertype*, void* samples, std::size_t count)
{
    std::memset(samples, 0, sizeof(TakenSampleBytes) * count);
}

void ReallocSamples(void** ptrs, const ddsi_sertype*, void* old, std::size_t oldCount, std::size_t count)
{
    auto* grown = static_cast<char*>(oldCount == count ? old : ddsrt_realloc(old, sizeof(TakenSampleBytes) * count));
    if (grown && count > oldCount) std::memset(grown + sizeof(TakenSampleBytes) * oldCount, 0, sizeof(TakenSampleBytes) * (count - oldCount));
    for (std::size_t i = 0; i < count; ++i) ptrs[i] = grown + i * sizeof(TakenSampleBytes);
}

void FreeSamples(const ddsi_sertype*, void** ptrs, std::size_t count, dds_free_op_t op)
{
    if (count == 0) return;
    if (op & DDS_FREE_CONTENTS_BIT)
        for (std::size_t i = 0; i < count; ++i) {
            auto* taken = static_cast<TakenSampleBytes*>(ptrs[i]);
            ddsrt_free(taken->bytes);
            taken->bytes = nullptr;
            taken->size = 0;
        }
    if (op & DDS_FREE_ALL_BIT) ddsrt_free(ptrs[0]);
}

bool EqualSertypes(const ddsi_sertype* a, const ddsi_sertype* b)
{
    return a == b || SameType(StateOf(a).type, StateOf(b).type);
}

std::uint32_t HashSertype(const ddsi_sertype*)
{
    return 0;
}

ddsi_typeid_t* TypeId(const ddsi_sertype*, ddsi_typeid_kind_t)
{
    return nullptr;
}

ddsi_typemap_t* TypeMap(const ddsi_sertype*)
{
    return nullptr;
}

ddsi_typeinfo_t* TypeInfo(const ddsi_sertype*)
{
    return nullptr;
}

// Samples keep their bytes as they came, whatever the data representation.
ddsi_sertype* DeriveSertype(const ddsi_sertype* base, dds_data_representation_id_t, dds_type_consistency_enforcement_qospolicy_t)
{
    return const_cast<ddsi_sertype*>(base);
}

const ddsi_sertype_ops kSertypeOps = [] {
    ddsi_sertype_ops ops{};
    ops.version = ddsi_sertype_v0;
    ops.free = FreeSertype;
    ops.zero_samples = ZeroSamples;
    ops.realloc_samples = ReallocSamples;
    ops.free_samples = FreeSamples;
    ops.equal = EqualSertypes;
    ops.hash = HashSertype;
    ops.type_id = TypeId;
    ops.type_map = TypeMap;
    ops.type_info = TypeInfo;
    ops.derive_sertype = DeriveSertype;
    return ops;
}();

// Whether XCDR1 alignment places some key member otherwise than XCDR2 does (a member of 8 bytes).
bool KeyLayoutsDiffer(const DynamicType& type, int depth)
{
    const DynamicType& t = *ResolveType(&type);
    if (depth > kMaxContainerNesting) return false;
    switch (t.Kind()) {
    case TypeKind::INT64:
    case TypeKind::UINT64:
    case TypeKind::FLOAT64:
    case TypeKind::FLOAT128: return true;
    case TypeKind::STRUCTURE:
        for (const auto& m : t.AllMembers())
            if ((!t.IsKeyed() || m.isKey) && KeyLayoutsDiffer(*m.type, depth + 1)) return true;
        return false;
    case TypeKind::UNION:
        if (KeyLayoutsDiffer(*t.DiscriminatorType(), depth + 1)) return true;
        for (const auto& m : t.Members())
            if (KeyLayoutsDiffer(*m.type, depth + 1)) return true;
        return false;
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE: return KeyLayoutsDiffer(*t.ElementType(), depth + 1);
    default: return false;
    }
}

std::atomic<std::uint64_t> nextTypeId{1};

}  // namespace

ddsi_sertype* NewSerializedType(const std::string& typeName, const DynamicTypePtr& type)
{
    auto state = std::make_unique<SertypeState>();
    state->type = type;
    state->name = typeName;
    const auto resolved = type->Resolved();
    state->keyed = resolved->Kind() == TypeKind::STRUCTURE && resolved->IsKeyed();
    state->hashHoldsKey = state->keyed && KeyHashHoldsKey(*resolved);
    state->otherLayout = state->keyed && KeyLayoutsDiffer(*resolved, 0);
    state->id = nextTypeId.fetch_add(1);
    auto* t = new SerializedSertype{};
    ddsi_sertype_init_flags(&t->c, typeName.c_str(), &kSertypeOps, &kSerdataOps,
                            state->keyed ? 0u : DDSI_SERTYPE_FLAG_TOPICKIND_NO_KEY);
    t->c.allowed_data_representation = DDS_DATA_REPRESENTATION_FLAG_XCDR1 | DDS_DATA_REPRESENTATION_FLAG_XCDR2;
    t->state = state.release();
    return &t->c;
}

const DynamicTypePtr& TypeOfSertype(const ddsi_sertype* sertype)
{
    return StateOf(sertype).type;
}

}  // namespace mw
