// The sertype of serialized samples through the operations Cyclone DDS calls on it: the key hash each
// sample is filed under, the key of an instance known from a hash alone, bytes that are no sample, and
// what goes out on the wire. No participant: the operations need none.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "middleware/cdr/Cdr.h"
#include "middleware/cdr/Md5.h"
#include "middleware/transport/cyclone/Domains.h"
#include "middleware/transport/cyclone/SerializedType.h"
#include "middleware/transport/keys/SerializedKey.h"
#include "passive/support/LogRecorder.h"

namespace mw {
namespace {

struct SertypeRelease {
    void operator()(ddsi_sertype* type) const { ddsi_sertype_unref(type); }
};
using SertypePtr = std::unique_ptr<ddsi_sertype, SertypeRelease>;

struct SerdataRelease {
    void operator()(ddsi_serdata* d) const { ddsi_serdata_unref(d); }
};
using SerdataPtr = std::unique_ptr<ddsi_serdata, SerdataRelease>;

using Bytes = std::vector<std::uint8_t>;

DynamicTypePtr P(TypeKind kind)
{
    return DynamicType::Primitive(kind);
}

SertypePtr Sertype(const DynamicTypePtr& type)
{
    return SertypePtr(NewSerializedType(type->Name(), type));
}

// As Cyclone hands bytes over (a sample converted for a reader of another sertype), in pieces of
// `piece` bytes.
SerdataPtr FromBytes(const ddsi_sertype* type, ddsi_serdata_kind kind, std::span<const std::uint8_t> bytes,
                     std::size_t piece = SIZE_MAX)
{
    std::vector<ddsrt_iovec_t> iov;
    for (std::size_t off = 0; off < bytes.size(); off += piece) {
        ddsrt_iovec_t part{};
        part.iov_base = const_cast<std::uint8_t*>(bytes.data()) + off;
        part.iov_len = static_cast<ddsrt_iov_len_t>(std::min(piece, bytes.size() - off));
        iov.push_back(part);
    }
    return SerdataPtr(ddsi_serdata_from_ser_iov(type, kind, static_cast<ddsrt_msg_iovlen_t>(iov.size()), iov.data(), bytes.size()));
}

SerdataPtr FromKeyhash(const ddsi_sertype* type, const KeyHash& hash)
{
    ddsi_keyhash keyhash{};
    std::memcpy(keyhash.value, hash.data(), hash.size());
    return SerdataPtr(ddsi_serdata_from_keyhash(type, &keyhash));
}

SerdataPtr FromOutgoing(const ddsi_sertype* type, ddsi_serdata_kind kind, const Bytes& bytes, std::uint8_t wideCharSize,
                        const Guid& writer = {}, std::int64_t sequence = 1)
{
    const OutgoingSample sample{bytes.data(), bytes.size(), wideCharSize, writer, sequence};
    return SerdataPtr(ddsi_serdata_from_sample(type, kind, &sample));
}

KeyHash HashOf(const ddsi_serdata* d)
{
    ddsi_keyhash keyhash{};
    ddsi_serdata_get_keyhash(d, &keyhash, false);
    KeyHash hash{};
    std::memcpy(hash.data(), keyhash.value, hash.size());
    return hash;
}

// The key members of the instance Cyclone makes of a sample (its untyped key).
Bytes KeyOfInstance(const ddsi_serdata* d)
{
    const SerdataPtr key(ddsi_serdata_to_untyped(d));
    EXPECT_EQ(key->type, nullptr);
    const auto members = KeyMembersOf(key.get());
    return {members.begin(), members.end()};
}

// Two samples are one instance: one key, and the hash Cyclone's instance table looks them up by.
void ExpectOneInstance(const ddsi_serdata* a, const ddsi_serdata* b)
{
    EXPECT_TRUE(ddsi_serdata_eqkey(a, b));
    EXPECT_EQ(a->hash, b->hash);
    EXPECT_EQ(HashOf(a), HashOf(b));
}

Bytes Serialized(const DynamicData& d, Encoding encoding = Encoding{CdrVersion::XCDR1, true}, std::uint8_t wide = 2)
{
    return ToCdrBuffer(d, encoding, CdrOptions{wide});
}

DynamicTypePtr Reading()
{
    // An unbounded key: its hash is a digest.
    return DynamicType::Structure("Reading", {{.name = "id", .type = P(TypeKind::INT32), .isKey = true},
                                              {.name = "name", .type = DynamicType::String(), .isKey = true},
                                              {.name = "value", .type = P(TypeKind::FLOAT64)}});
}

DynamicData ReadingOf(const DynamicTypePtr& type, std::int32_t id, const std::string& name, double value)
{
    DynamicData d(type);
    d.SetInt32("id", id);
    d.SetString("name", name);
    d.SetFloat64("value", value);
    return d;
}

DynamicTypePtr Tag()
{
    // A key of at most 16 bytes: its hash is the key itself.
    return DynamicType::Structure("Tag", {{.name = "id", .type = P(TypeKind::INT32), .isKey = true},
                                          {.name = "name", .type = DynamicType::String(7), .isKey = true},
                                          {.name = "count", .type = P(TypeKind::INT32)}});
}

TEST(SerializedType, KeyedSamplesAreFiledUnderTheKeyHashOfTheirKey)
{
    const auto type = Reading();
    const auto sertype = Sertype(type);
    const auto a = ReadingOf(type, 7, "seven", 1.5);
    const auto first = FromBytes(sertype.get(), SDK_DATA, Serialized(a));
    ASSERT_TRUE(first);
    EXPECT_EQ(HashOf(first.get()), ComputeKeyHash(a));
    EXPECT_EQ(ddsi_serdata_size(first.get()), Serialized(a).size());

    // The same key in another value, byte order, representation, or in pieces; the key alone.
    const auto b = ReadingOf(type, 7, "seven", 2.5);
    for (const auto& [name, other] : {
             std::pair{"another value", FromBytes(sertype.get(), SDK_DATA, Serialized(b))},
             std::pair{"big endian", FromBytes(sertype.get(), SDK_DATA, Serialized(b, Encoding{CdrVersion::XCDR1, false}))},
             std::pair{"XCDR2", FromBytes(sertype.get(), SDK_DATA, Serialized(b, Encoding{CdrVersion::XCDR2, true}))},
             std::pair{"in pieces of 3 bytes", FromBytes(sertype.get(), SDK_DATA, Serialized(b), 3)},
             std::pair{"serialized key", FromBytes(sertype.get(), SDK_KEY, KeySourceOf(a, 2))},
         }) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(other);
        ExpectOneInstance(first.get(), other.get());
    }

    for (const auto& other : {ReadingOf(type, 8, "seven", 1.5), ReadingOf(type, 7, "seven!", 1.5)}) {
        const auto d = FromBytes(sertype.get(), SDK_DATA, Serialized(other));
        EXPECT_EQ(HashOf(d.get()), ComputeKeyHash(other));
        EXPECT_FALSE(ddsi_serdata_eqkey(first.get(), d.get()));
    }
    // Another type whose key is laid out alike has samples of the same key hash, in instances of their
    // own: Cyclone keeps the instances of every type of a domain in one table.
    const auto otherType = DynamicType::Structure("Label", {{.name = "id", .type = P(TypeKind::INT32), .isKey = true},
                                                            {.name = "text", .type = DynamicType::String(), .isKey = true}});
    const auto labels = Sertype(otherType);
    DynamicData label(otherType);
    label.SetInt32("id", 7);
    label.SetString("text", "seven");
    const auto labelSample = FromBytes(labels.get(), SDK_DATA, Serialized(label));
    EXPECT_EQ(HashOf(labelSample.get()), HashOf(first.get()));
    EXPECT_FALSE(ddsi_serdata_eqkey(first.get(), labelSample.get()));
    // The instance's key is the key members alone.
    EXPECT_EQ(KeyOfInstance(first.get()), KeySourceOf(a, 2));
}

TEST(SerializedType, SamplesOfATypeWithoutKeyAreOneInstance)
{
    const auto type = DynamicType::Structure("Plain", {{.name = "v", .type = P(TypeKind::INT32)}});
    const auto sertype = Sertype(type);
    DynamicData one(type), two(type);
    one.SetInt32("v", 1);
    two.SetInt32("v", 2);
    const auto a = FromBytes(sertype.get(), SDK_DATA, Serialized(one));
    const auto b = FromBytes(sertype.get(), SDK_DATA, Serialized(two));
    ExpectOneInstance(a.get(), b.get());
    EXPECT_EQ(HashOf(a.get()), KeyHash{});
    EXPECT_TRUE(KeyOfInstance(a.get()).empty());
}

// A dispose or unregister that carries only the key hash: where the hash is the key itself the
// instance knows its key members; a digest leaves them unknown, but the instance is the one of the
// samples with that key all the same.
TEST(SerializedType, AKeyHashAloneGivesTheKeyMembersWhereTheHashHoldsTheKey)
{
    const auto tagType = Tag();
    const auto tags = Sertype(tagType);
    DynamicData tag(tagType);
    tag.SetInt32("id", 11);
    tag.SetString("name", "ab");
    tag.SetInt32("count", 4);
    const auto tagSample = FromBytes(tags.get(), SDK_DATA, Serialized(tag));
    const auto tagKey = FromKeyhash(tags.get(), ComputeKeyHash(tag));
    ASSERT_TRUE(tagKey);
    EXPECT_EQ(tagKey->kind, SDK_KEY);
    ExpectOneInstance(tagSample.get(), tagKey.get());
    EXPECT_EQ(KeyOfInstance(tagKey.get()), KeySourceOf(tag, 2));

    const auto readingType = Reading();
    const auto readings = Sertype(readingType);
    const auto reading = ReadingOf(readingType, 13, "thirteen", 2.5);
    const auto readingSample = FromBytes(readings.get(), SDK_DATA, Serialized(reading));
    const auto readingKey = FromKeyhash(readings.get(), ComputeKeyHash(reading));
    ASSERT_TRUE(readingKey);
    ExpectOneInstance(readingSample.get(), readingKey.get());
    EXPECT_TRUE(KeyOfInstance(readingKey.get()).empty());

    // A hash that is no key of the type (a string longer than its bound): an instance by that hash alone.
    const KeyHash noKey = {0, 0, 0, 1, 0, 0, 0, 100, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    const auto unknown = FromKeyhash(tags.get(), noKey);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(HashOf(unknown.get()), noKey);
    EXPECT_TRUE(KeyOfInstance(unknown.get()).empty());
}

// Writers that lay the key hash out with XCDR1's 8-byte alignment (Fast DDS 2.x) send another hash for a
// key with an 8-byte member: the key itself where it still fits, else its digest. Once Cyclone made the
// instance of a sample (its untyped key), a dispose carrying only that other hash finds the instance.
TEST(SerializedType, AHashOfTheXcdr1LayoutFindsTheInstanceOfItsKey)
{
    struct Case {
        const char* name;
        DynamicTypePtr type;
        Bytes xcdr1Key;  // big endian, as such a writer hashes it
        bool digest;
    };
    const Bytes fits = {0, 0, 0, 5, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const Bytes longer = {0, 0, 0, 5, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0, 0, 9};
    for (const auto& c : {
             Case{"KeyStillFits",
                  DynamicType::Structure("Fits", {{.name = "id", .type = P(TypeKind::INT32), .isKey = true},
                                                  {.name = "big", .type = P(TypeKind::INT64), .isKey = true},
                                                  {.name = "v", .type = P(TypeKind::INT32)}}),
                  fits, false},
             Case{"KeyBecomesADigest",
                  DynamicType::Structure("Longer", {{.name = "id", .type = P(TypeKind::INT32), .isKey = true},
                                                    {.name = "big", .type = P(TypeKind::INT64), .isKey = true},
                                                    {.name = "last", .type = P(TypeKind::INT32), .isKey = true}}),
                  longer, true},
         }) {
        SCOPED_TRACE(c.name);
        const auto sertype = Sertype(c.type);
        DynamicData value(c.type);
        value.SetInt32("id", 5);
        value.SetInt64("big", 0x0102030405060708);
        if (c.digest) value.SetInt32("last", 9);
        ASSERT_TRUE(KeyHashHoldsKey(*c.type));
        KeyHash other{};
        if (c.digest) {
            other = Md5(c.xcdr1Key);
        } else {
            std::memcpy(other.data(), c.xcdr1Key.data(), other.size());
        }
        ASSERT_NE(other, ComputeKeyHash(value));

        const auto sample = FromBytes(sertype.get(), SDK_DATA, Serialized(value));
        EXPECT_FALSE(ddsi_serdata_eqkey(sample.get(), FromKeyhash(sertype.get(), other).get()));
        EXPECT_EQ(KeyOfInstance(sample.get()), KeySourceOf(value, 2));
        const auto dispose = FromKeyhash(sertype.get(), other);
        ExpectOneInstance(sample.get(), dispose.get());
        EXPECT_EQ(KeyOfInstance(dispose.get()), KeySourceOf(value, 2));
    }
}

DynamicTypePtr Named()
{
    return DynamicType::Structure("Named", {{.name = "name", .type = DynamicType::WString(), .isKey = true},
                                            {.name = "v", .type = P(TypeKind::INT32)}});
}

DynamicData NamedOf(const DynamicTypePtr& type)
{
    DynamicData value(type);
    value.SetWString("name", u"\u00fcber");
    value.SetInt32("v", 3);
    return value;
}

// What our writers write: the writer and its sequence number travel with the sample, and a dispose or
// unregister is the key members alone, in the wide characters the sample was written with (4-byte ones
// for Fast DDS 2.x readers). Whatever width that is, the instance has one key hash and knows its key
// members (a reader of this process reports them with a dispose of the instance).
TEST(SerializedType, SamplesWeWriteKeepTheirWriterAndSendKeysAlone)
{
    const auto type = Named();
    const auto sertype = Sertype(type);
    const auto value = NamedOf(type);
    Guid writer{};
    writer[0] = 0x01;
    writer[15] = 0xc2;
    for (const std::uint8_t wide : {2, 4}) {
        SCOPED_TRACE(int{wide});
        const auto bytes = Serialized(value, Encoding{CdrVersion::XCDR1, true}, wide);
        const auto data = FromOutgoing(sertype.get(), SDK_DATA, bytes, wide, writer, 42);
        ASSERT_TRUE(data);
        const auto& sample = SampleOf(data.get());
        EXPECT_EQ(Bytes(sample.bytes, sample.bytes + sample.size), bytes);
        EXPECT_EQ(sample.writer, writer);
        EXPECT_EQ(sample.writerSequence, 42);
        EXPECT_EQ(sample.vendorId, kVendorEclipse);
        EXPECT_EQ(HashOf(data.get()), ComputeKeyHash(value));
        EXPECT_EQ(KeyOfInstance(data.get()), KeySourceOf(value, 2));

        const auto key = FromOutgoing(sertype.get(), SDK_KEY, bytes, wide, writer, 43);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->kind, SDK_KEY);
        const auto& keySample = SampleOf(key.get());
        EXPECT_EQ(Bytes(keySample.bytes, keySample.bytes + keySample.size), KeySourceOf(value, wide));
        EXPECT_EQ(SampleOf(key.get()).writerSequence, 43);
        ExpectOneInstance(data.get(), key.get());
        EXPECT_EQ(KeyOfInstance(key.get()), KeySourceOf(value, 2));
    }
    // A dispose whose bytes are no sample of the type is refused.
    EXPECT_FALSE(FromOutgoing(sertype.get(), SDK_KEY, Bytes{0x00, 0x01, 0x00, 0x00, 0xff, 0xff, 0xff, 0x7f}, 2));
}

// Cyclone hands a sample to a reader of another sertype as bytes (from_ser_iov), which may have been
// written with 4-byte wide characters: the key hash comes out right, and the instance knows its key
// members as well.
TEST(SerializedType, ASampleHandedOverAsBytesKnowsItsKeyWhateverItsWideCharacters)
{
    const auto type = Named();
    const auto sertype = Sertype(type);
    const auto value = NamedOf(type);
    const auto converted = FromBytes(sertype.get(), SDK_DATA, Serialized(value, Encoding{CdrVersion::XCDR1, true}, 4));
    EXPECT_EQ(HashOf(converted.get()), ComputeKeyHash(value));
    EXPECT_EQ(KeyOfInstance(converted.get()), KeySourceOf(value, 2));
}

// Bytes from the network that are no sample: never a crash, the sample filed under the nil hash (the
// reader's dissection reports it) and its bytes kept as they came; the type's warning comes once.
TEST(SerializedType, HostileBytesAreFiledUnderTheNilHash)
{
    const auto type = DynamicType::Structure("Listed", {{.name = "id", .type = P(TypeKind::INT32), .isKey = true},
                                                        {.name = "tags", .type = DynamicType::Sequence(DynamicType::String()), .isKey = true},
                                                        {.name = "values", .type = DynamicType::Sequence(P(TypeKind::INT64))}});
    const auto sertype = Sertype(type);
    DynamicData value(type);
    value.SetInt32("id", 1);
    value.Loan("tags").SetLength(1);
    value.Loan("tags").SetString(AtPosition(1), "a");
    const auto whole = Serialized(value);
    const Bytes huge = {0xff, 0xff, 0xff, 0xf0};
    struct Case {
        const char* name;
        Bytes bytes;
        bool asKey = true;  // also no key; a whole sample holds its key members first
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"half a header", {0x00, 0x01}},
        {"header alone", {0x00, 0x01, 0x00, 0x00}},
        {"truncated", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))},
        {"unknown encapsulation", whole},
        {"huge key sequence", {0x00, 0x01, 0x00, 0x00, 1, 0, 0, 0}},
        {"huge string", {0x00, 0x01, 0x00, 0x00, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"huge value sequence", whole, false},
    };
    cases[4].bytes[0] = 0x7f;
    cases[5].bytes.insert(cases[5].bytes.end(), huge.rbegin(), huge.rend());
    cases[6].bytes.insert(cases[6].bytes.end(), huge.rbegin(), huge.rend());
    // The values' length follows the key members, last in the sample.
    cases[7].bytes.resize(whole.size() - 4);
    cases[7].bytes.insert(cases[7].bytes.end(), huge.rbegin(), huge.rend());

    testlog::LogRecorder log;
    for (const auto& c : cases) {
        for (const auto kind : {SDK_DATA, SDK_KEY}) {
            if (kind == SDK_KEY && !c.asKey) continue;
            SCOPED_TRACE(std::string(c.name) + (kind == SDK_KEY ? " as a key" : ""));
            const auto d = FromBytes(sertype.get(), kind, c.bytes);
            ASSERT_TRUE(d);
            EXPECT_EQ(HashOf(d.get()), KeyHash{});
            EXPECT_TRUE(KeyOfInstance(d.get()).empty());
            Bytes out(c.bytes.size());
            ddsi_serdata_to_ser(d.get(), 0, out.size(), out.data());
            EXPECT_EQ(out, c.bytes);
        }
    }
    EXPECT_EQ(log.Count("The key of a sample of type Listed cannot be read", Velorin::warning), 1u);
    // The nil instance is one of its own, not the sample's with a key.
    const auto nil = FromBytes(sertype.get(), SDK_DATA, cases[1].bytes);
    const auto keyed = FromBytes(sertype.get(), SDK_DATA, whole);
    EXPECT_EQ(HashOf(keyed.get()), ComputeKeyHash(value));
    EXPECT_FALSE(ddsi_serdata_eqkey(nil.get(), keyed.get()));
}

// The protocol may ask for a sample's bytes up to the next multiple of 4, beyond the sample itself.
TEST(SerializedType, BytesAskedForPastTheSampleAreZeros)
{
    const auto type = DynamicType::Structure("Plain", {{.name = "v", .type = P(TypeKind::INT32)}});
    const auto sertype = Sertype(type);
    const Bytes bytes = {0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5};
    const auto d = FromBytes(sertype.get(), SDK_DATA, bytes);
    ASSERT_EQ(ddsi_serdata_size(d.get()), bytes.size());
    struct Case {
        std::size_t off, size;
        Bytes expected;
    };
    for (const auto& c : {
             Case{0, 12, {0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5, 0, 0, 0}},
             Case{4, 8, {1, 2, 3, 4, 5, 0, 0, 0}},
             Case{8, 4, {5, 0, 0, 0}},
             Case{12, 4, {0, 0, 0, 0}},
         }) {
        SCOPED_TRACE(c.off);
        Bytes out(c.size, 0xaa);
        ddsi_serdata_to_ser(d.get(), c.off, c.size, out.data());
        EXPECT_EQ(out, c.expected);
        // The reference holds the sample until to_ser_unref lets go of both.
        ddsrt_iovec_t ref{};
        ddsi_serdata* held = ddsi_serdata_to_ser_ref(d.get(), c.off, c.size, &ref);
        ASSERT_EQ(held, d.get());
        const auto* referenced = static_cast<const std::uint8_t*>(ref.iov_base);
        EXPECT_EQ(Bytes(referenced, referenced + ref.iov_len), c.expected);
        ddsi_serdata_to_ser_unref(held, &ref);
    }
}

// The configuration a domain is made with: the participant's peers and interfaces, tracing only when
// asked for, UDP as Cyclone's one transport, and values that cannot break out of their attributes.
TEST(DomainConfiguration, CarriesPeersInterfacesAndTracingAsParsedXml)
{
    const auto parse = [](const std::string& xml, pugi::xml_document& doc) {
        ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
        ASSERT_TRUE(doc.child("CycloneDDS").child("Domain")) << xml;
    };
    ParticipantSettings settings;
    {
        pugi::xml_document doc;
        parse(DomainConfiguration(settings, false), doc);
        const auto domain = doc.child("CycloneDDS").child("Domain");
        EXPECT_FALSE(domain.child("General").child("Interfaces"));
        EXPECT_FALSE(domain.child("Discovery").child("Peers"));
        EXPECT_FALSE(domain.child("Tracing"));
        EXPECT_FALSE(domain.child("SharedMemory"));
        const auto transport = std::string(domain.child("General").child_value("Transport"));
        EXPECT_TRUE(transport.empty() || transport == "udp") << transport;
    }

    settings.initialPeers = {"127.0.0.1", "10.0.0.2"};
    settings.interfaces = {"127.0.0.1", "a\"/><Tracing x='&'><"};
    pugi::xml_document doc;
    parse(DomainConfiguration(settings, true), doc);
    const auto domain = doc.child("CycloneDDS").child("Domain");
    std::vector<std::string> peers, interfaces;
    for (const auto& peer : domain.child("Discovery").child("Peers").children()) peers.emplace_back(peer.attribute("address").value());
    for (const auto& interface : domain.child("General").child("Interfaces").children("NetworkInterface"))
        interfaces.emplace_back(interface.attribute("address").value());
    EXPECT_EQ(peers, settings.initialPeers);
    EXPECT_EQ(interfaces, settings.interfaces);
    const auto tracing = domain.children("Tracing");
    ASSERT_EQ(std::distance(tracing.begin(), tracing.end()), 1);
    const std::string verbosity = domain.child("Tracing").child_value("Verbosity");
    EXPECT_FALSE(verbosity.empty() || verbosity == "none") << verbosity;
}

}  // namespace
}  // namespace mw
