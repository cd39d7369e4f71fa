// Round trips through Cyclone DDS's own serializer, in process (no participant): our bytes are read by
// Cyclone into its generated C types and written out again, and must come back byte for byte; Cyclone's
// key serialization and key hash equal ours.

#include <gtest/gtest.h>

#include <random>

#include "SampleJson.h"
#include "middleware/cdr/Cdr.h"
#include "middleware/xml/TypeLoader.h"

extern "C" {
#include "Peer.h"
#include <dds/ddsi/ddsi_cdrstream.h>
#include <dds/ddsi/ddsi_serdata_default.h>
#include <dds/ddsrt/md5.h>
}

using namespace mw;

namespace {

// Random but reproducible values for every member, within bounds; optional members sometimes unset,
// union discriminators sometimes without a label (the default member).
class Filler {
public:
    // The same seed gives the same sequence of values. The test relies on this to run twelve
    // reproducible fills per peer type.
    explicit Filler(unsigned seed) : rng_(seed) {}

    // Fill recurses: Member sets each scalar directly and comes back here through Loan for nested
    // structures, unions, sequences and arrays.
    void Fill(DynamicData& d) {
        const DynamicType& t = d.Type();
        switch (t.Kind()) {
        case TypeKind::STRUCTURE:
            for (const auto& m : t.AllMembers()) {
                // About one optional member in three is left unset; the others are filled.
                if (m.isOptional && rng_() % 3 == 0) d.ClearMember(m.name);
                else Member(d, m.name);
            }
            return;
        case TypeKind::UNION: {
            // The discriminator is drawn from its type's enumerators, so these unions must have
            // enumeration discriminators. A value with no label selects the default member. If
            // there is no default member, SelectedMember is null and nothing is filled.
            const DynamicType& disc = *ResolveType(t.DiscriminatorType().get());
            std::vector<std::int64_t> values;
            for (const auto& e : disc.Enumerators()) values.push_back(e.value);
            d.SetDiscriminator(values[rng_() % values.size()]);
            if (const auto* m = d.SelectedMember()) Member(d, m->name);
            return;
        }
        case TypeKind::SEQUENCE:
            // The length is drawn from 0 up to min(bound, 4). For example, a bound of 10 gives a
            // length of 0 to 4. The sequence then falls through to the array loop, which fills
            // positions 1 to Length.
            d.SetLength(static_cast<std::uint32_t>(rng_() % (std::min<std::uint32_t>(t.Bound(), 4) + 1)));
            [[fallthrough]];
        case TypeKind::ARRAY:
            for (std::uint32_t i = 1; i <= d.Length(); ++i) Member(d, AtPosition(i));
            return;
        default: return;
        }
    }

private:
    // Each member takes one random draw, r, and shapes it to its kind. Floats are kept exactly
    // representable: float32 values are multiples of 0.125 in [-100, 149.875], and float64 values
    // are multiples of 1/64 in [-1000, 2124.984375]. That keeps the byte-for-byte round trip free
    // of rounding.
    void Member(DynamicData& d, const MemberRef& ref) {
        const DynamicType& t = d.MemberType(ref);
        const auto r = rng_();
        switch (t.Kind()) {
        case TypeKind::BOOLEAN: d.SetBoolean(ref, r & 1); return;
        case TypeKind::BYTE: d.SetByte(ref, static_cast<std::uint8_t>(r)); return;
        case TypeKind::INT16: d.SetInt16(ref, static_cast<std::int16_t>(r)); return;
        case TypeKind::UINT16: d.SetUInt16(ref, static_cast<std::uint16_t>(r)); return;
        case TypeKind::INT32: d.SetInt32(ref, static_cast<std::int32_t>(r)); return;
        case TypeKind::UINT32: d.SetUInt32(ref, static_cast<std::uint32_t>(r)); return;
        // The result is r times 1000003, negated. Since r is below 2^32, the product fits in int64
        // and exercises the high bytes.
        case TypeKind::INT64: d.SetInt64(ref, -static_cast<std::int64_t>(r) * 1000003); return;
        case TypeKind::UINT64: d.SetUInt64(ref, static_cast<std::uint64_t>(r) << 31 | 7); return;
        case TypeKind::FLOAT32: d.SetFloat32(ref, static_cast<float>(r % 2000) / 8 - 100); return;
        case TypeKind::FLOAT64: d.SetFloat64(ref, static_cast<double>(r % 200000) / 64 - 1000); return;
        case TypeKind::CHAR8: d.SetChar8(ref, static_cast<char>('a' + r % 26)); return;
        case TypeKind::ENUMERATION: d.SetEnum(ref, t.Enumerators()[r % t.Enumerators().size()].value); return;
        case TypeKind::STRING: {
            // The length is min(bound, r % 11), from 0 to 10 characters. Each character takes one
            // more draw, so strings also move the sequence on for the members after them.
            std::string s(std::min<std::uint32_t>(t.Bound(), r % 11), 'x');
            for (auto& c : s) c = static_cast<char>('A' + rng_() % 26);
            d.SetString(ref, s);
            return;
        }
        default: Fill(d.Loan(ref));
        }
    }

    std::mt19937 rng_;
};

struct Peer {
    const char* name;
    const dds_topic_descriptor_t* desc;
    // This flag decides whether the XCDR1 run is tried for this peer at all.
    bool xcdr1;  // Cyclone writes optional members and non-final types only as XCDR2
};

const Peer kPeers[] = {{"Peer::Everything", &Peer_Everything_desc, true},
                       {"Peer::Appendable", &Peer_Appendable_desc, false},
                       {"Peer::Mutable", &Peer_Mutable_desc, false},
                       {"Peer::NestedKey", &Peer_NestedKey_desc, true},
                       {"Peer::NamedKey", &Peer_NamedKey_desc, true}};

// The body is taken by value because dds_stream_normalize_data checks it and byte-swaps it in
// place. The caller's copy stays intact for the comparison. Cyclone reads the normalized bytes
// into the caller's C sample buffer, then writes that sample again in the requested byte order.
// The bytes it writes are returned.
std::vector<std::uint8_t> CycloneRoundTrip(const Peer& peer, std::vector<std::uint8_t> body, CdrVersion version,
                                           bool littleEndian, void* sample) {
    const uint32_t xcdr = version == CdrVersion::XCDR1 ? 1 : 2;
    // Normalizing needs a swap only when the stream's byte order differs from the host's.
    const bool swap = littleEndian != (std::endian::native == std::endian::little);
    uint32_t off = 0;
    if (dds_stream_normalize_data(reinterpret_cast<char*>(body.data()), &off, static_cast<uint32_t>(body.size()), swap, xcdr,
                                  peer.desc->m_ops) == nullptr)
    {
        std::string hex;
        // A refused body is reported as hex, two digits per byte, so the failing bytes appear in
        // the test output.
        for (auto b : body) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
        throw std::runtime_error("Cyclone refused our data: " + hex);
    }
    dds_istream_t is;
    dds_istream_init(&is, static_cast<uint32_t>(body.size()), body.data(), xcdr);
    dds_stream_read(&is, static_cast<char*>(sample), peer.desc->m_ops);
    dds_istream_fini(&is);
    std::vector<std::uint8_t> out;
    if (littleEndian) {
        dds_ostreamLE_t os;
        dds_ostreamLE_init(&os, 0, xcdr);
        dds_stream_writeLE(&os, static_cast<const char*>(sample), peer.desc->m_ops);
        out.assign(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
        dds_ostreamLE_fini(&os);
    } else {
        dds_ostreamBE_t os;
        dds_ostreamBE_init(&os, 0, xcdr);
        dds_stream_writeBE(&os, static_cast<const char*>(sample), peer.desc->m_ops);
        out.assign(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
        dds_ostreamBE_fini(&os);
    }
    return out;
}

// Cyclone's key hash: its big-endian XCDR2 key serialization, zero-padded for fixed-size keys, else MD5.
std::pair<std::vector<std::uint8_t>, KeyHash> CycloneKey(const Peer& peer, const void* sample) {
    // This builds a minimal default sertype from the topic descriptor's keys, ops and flags, which
    // is just enough for dds_stream_write_keyBE. The keys vector must outlive the call, because st
    // points into it.
    std::vector<ddsi_sertype_default_desc_key_t> keys;
    for (uint32_t i = 0; i < peer.desc->m_nkeys; ++i) keys.push_back({peer.desc->m_keys[i].m_offset, peer.desc->m_keys[i].m_idx});
    ddsi_sertype_default st{};
    st.type.keys.nkeys = peer.desc->m_nkeys;
    st.type.keys.keys = keys.data();
    st.type.ops.nops = peer.desc->m_nops;
    st.type.ops.ops = const_cast<uint32_t*>(peer.desc->m_ops);
    st.type.flagset = peer.desc->m_flagset;
    st.write_encoding_version = 2;
    dds_ostreamBE_t os;
    dds_ostreamBE_init(&os, 0, 2);
    dds_stream_write_keyBE(&os, static_cast<const char*>(sample), &st);
    std::vector<std::uint8_t> key(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
    dds_ostreamBE_fini(&os);
    KeyHash hash{};
    // For a fixed-size key, the serialized key is copied into the hash. The hash was
    // zero-initialized, so a shorter key leaves zero padding.
    if (peer.desc->m_flagset & DDS_TOPIC_FIXED_KEY_XCDR2) {
        std::copy(key.begin(), key.end(), hash.begin());
    } else {
        ddsrt_md5_state_t md5;
        ddsrt_md5_init(&md5);
        ddsrt_md5_append(&md5, key.data(), static_cast<unsigned>(key.size()));
        ddsrt_md5_finish(&md5, hash.data());
    }
    return {key, hash};
}

class Cyclone : public testing::Test {
protected:
    // The registry is loaded once for the whole suite and shared by its tests. It is deleted after
    // the last test.
    static void SetUpTestSuite() {
        registry_ = new TypeRegistry;
        LoadTypesFromFile(std::string(VT_TEST_DATA_DIR) + "/Peer.xml", *registry_);
    }
    static void TearDownTestSuite() { delete registry_; }
    static TypeRegistry* registry_;
};
TypeRegistry* Cyclone::registry_ = nullptr;

TEST_F(Cyclone, ReadsOurBytesAndWritesTheSameBytesBack) {
    int checked = 0;
    for (const Peer& peer : kPeers) {
        const auto type = registry_->Find(peer.name);
        ASSERT_NE(type, nullptr) << peer.name;
        for (unsigned seed = 1; seed <= 12; ++seed) {
            DynamicData ours(type);
            Filler(seed).Fill(ours);
            for (auto version : {CdrVersion::XCDR1, CdrVersion::XCDR2}) {
                // Peers that Cyclone writes only as XCDR2 skip the XCDR1 run.
                if (version == CdrVersion::XCDR1 && !peer.xcdr1) continue;
                for (bool le : {true, false}) {
                    SCOPED_TRACE(std::string(peer.name) + " seed " + std::to_string(seed) + (version == CdrVersion::XCDR1 ? " XCDR1" : " XCDR2") + (le ? " LE" : " BE"));
                    std::vector<std::uint8_t> body;
                    // Our encoder writes the body only, with no encapsulation header. This is the
                    // form that Cyclone's stream functions read and write.
                    EncodeCdrBody(ours, {version, le}, body);
                    // The vector supplies the zeroed outer storage of the C type's size for
                    // Cyclone to read into.
                    std::vector<char> sample(peer.desc->m_size);
                    const auto theirs = CycloneRoundTrip(peer, body, version, le, sample.data());
                    EXPECT_EQ(theirs, body);
                    DynamicData back(type);
                    // Decoding Cyclone's bytes and comparing the JSON forms also checks the
                    // values, not just the bytes.
                    DecodeCdrBody(theirs, {version, le}, back);
                    EXPECT_EQ(vt_test::JsonDifference(vt_test::SampleToJson(ours), vt_test::SampleToJson(back)), "");
                    // The key is checked once per peer and seed, on the XCDR2 little-endian run,
                    // since Cyclone's key form is always big-endian XCDR2 whatever the body's
                    // encoding.
                    if (version == CdrVersion::XCDR2 && le) {
                        const auto [key, hash] = CycloneKey(peer, sample.data());
                        EXPECT_EQ(SerializeKey(ours), key);
                        EXPECT_EQ(ComputeKeyHash(ours), hash);
                    }
                    // This releases what Cyclone allocated inside the sample, such as strings and
                    // sequences. The vector itself still owns the outer bytes.
                    dds_stream_free_sample(sample.data(), peer.desc->m_ops);
                    ++checked;
                }
            }
        }
    }
    // The count is 12 seeds, times 3 peers with XCDR1 at 4 runs each plus 2 XCDR2-only peers at 2
    // runs each, which gives 192 round trips.
    EXPECT_EQ(checked, 12 * (3 * 4 + 2 * 2));
}

}  // namespace
