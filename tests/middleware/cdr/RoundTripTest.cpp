// Encoding then decoding gives the sample back, in every encoding; every truncation of the data is
// refused with an error.

#include <gtest/gtest.h>

#include "RichSample.h"
#include "SampleJson.h"
#include "middleware/cdr/Cdr.h"
#include "middleware/cdr/Md5.h"
#include "middleware/xml/TypeLoader.h"

using namespace mw;

namespace {

// One encoding to test: top-level extensibility, XCDR version, byte order and wide-character
// width.
struct Case {
    Extensibility top;
    CdrVersion version;
    bool littleEndian;
    std::uint8_t wcharSize;
};

// Builds names such as MutableXcdr2LeWchar4; indexing ext by the enumerator's integer value needs
// FINAL, APPENDABLE and MUTABLE to be 0, 1 and 2.
std::string Name(const testing::TestParamInfo<Case>& p) {
    const char* ext[] = {"Final", "Appendable", "Mutable"};
    return std::string(ext[static_cast<int>(p.param.top)]) + (p.param.version == CdrVersion::XCDR1 ? "Xcdr1" : "Xcdr2") +
           (p.param.littleEndian ? "Le" : "Be") + "Wchar" + std::to_string(p.param.wcharSize);
}

// All 3 × 2 × 2 × 2 = 24 combinations.
std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (auto top : {Extensibility::FINAL, Extensibility::APPENDABLE, Extensibility::MUTABLE})
        for (auto v : {CdrVersion::XCDR1, CdrVersion::XCDR2})
            for (bool le : {true, false})
                for (std::uint8_t w : {2, 4}) cases.push_back({top, v, le, w});
    return cases;
}

class RoundTrip : public testing::TestWithParam<Case> {};

TEST_P(RoundTrip, DecodesWhatItEncodedAndRefusesEveryTruncation) {
    const Case c = GetParam();
    const auto type = vt_test::RichType(c.top);
    const DynamicData sample = vt_test::RichSample(type);
    CdrOptions options;
    options.wcharSize = c.wcharSize;
    const auto bytes = ToCdrBuffer(sample, {c.version, c.littleEndian}, options);
    // The encoder pads its output to a multiple of 4 bytes.
    ASSERT_EQ(bytes.size() % 4, 0u);
    // The low two bits of the header's fourth byte give how many final bytes are padding; prefixes
    // that drop only padding still hold the whole sample, so the truncation loop stops before
    // them.
    const std::size_t padding = bytes[3] & 3;

    const DynamicData back = FromCdrBuffer(type, bytes, options);
    // The JSON comparison runs first so that a failure names the first differing path.
    EXPECT_EQ(vt_test::JsonDifference(vt_test::SampleToJson(sample), vt_test::SampleToJson(back)), "");
    EXPECT_TRUE(back == sample);
    // The JSON view narrows float128 to double, so the exact bits are compared here.
    EXPECT_EQ(back.GetFloat128Bits("f128"), sample.GetFloat128Bits("f128"));

    // Decoding into a used sample overwrites all of it.
    DynamicData reused = vt_test::RichSample(type);
    // Each change leaves state the decode must undo: extra sequence elements, a cleared optional
    // member, and a union switched to another branch.
    reused.Loan("tagged").SetLength(5);
    reused.ClearMember("maybe");
    reused.Loan("cmd").SetDiscriminator(1);
    FromCdrBuffer(bytes, reused, options);
    EXPECT_TRUE(reused == sample);

    // For 200 bytes with 2 of padding, prefixes of 0 through 197 bytes are tried, and each must
    // throw.
    for (std::size_t n = 0; n < bytes.size() - padding; ++n) {
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        // std::span passes the prefix without copying the bytes.
        EXPECT_THROW(FromCdrBuffer(type, std::span(bytes.data(), n), options), CdrError);
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, RoundTrip, testing::ValuesIn(AllCases()), Name);

TEST(Encapsulation, IdFollowsVersionByteOrderAndExtensibility) {
    struct Row {
        Extensibility top;
        CdrVersion version;
        bool le;
        std::uint16_t id;
    };
    const Row rows[] = {{Extensibility::FINAL, CdrVersion::XCDR1, false, 0x0000},
                        {Extensibility::APPENDABLE, CdrVersion::XCDR1, true, 0x0001},
                        {Extensibility::MUTABLE, CdrVersion::XCDR1, false, 0x0002},
                        {Extensibility::MUTABLE, CdrVersion::XCDR1, true, 0x0003},
                        {Extensibility::FINAL, CdrVersion::XCDR2, true, 0x0007},
                        {Extensibility::APPENDABLE, CdrVersion::XCDR2, false, 0x0008},
                        {Extensibility::MUTABLE, CdrVersion::XCDR2, true, 0x000b}};
    for (const auto& r : rows) {
        // An unset sample is enough, since the id depends only on the type and the encoding; it is
        // read big-endian from the first two bytes whatever the payload's byte order, as the
        // little-endian rows show.
        const auto bytes = ToCdrBuffer(DynamicData(vt_test::RichType(r.top)), {r.version, r.le});
        EXPECT_EQ(bytes[0] << 8 | bytes[1], r.id);
    }
}

TEST(KeyHash, ShortKeysArePaddedLongOnesHashed) {
    auto u32 = DynamicType::Primitive(TypeKind::UINT32);
    auto keyedSeq = DynamicType::Structure("KeyedSeq", {{.name = "seq", .type = u32},
                                                        {.name = "keyval", .type = u32, .isKey = true},
                                                        {.name = "baggage", .type = DynamicType::Sequence(DynamicType::Primitive(TypeKind::BYTE))}});
    DynamicData k(keyedSeq);
    k.SetUInt32("keyval", 0x01020304);
    k.SetUInt32("seq", 99);
    // The 4-byte key fits in 16 bytes, so the hash is the key serialized big-endian followed by
    // zeros; the non-key seq value plays no part.
    EXPECT_EQ(ComputeKeyHash(k), (KeyHash{1, 2, 3, 4}));

    auto named = DynamicType::Structure("Named", {{.name = "name", .type = DynamicType::String(), .isKey = true}});
    DynamicData n(named);
    n.SetString("name", "ab");
    // A big-endian length of 3 that counts the NUL, then the two characters and the NUL, 7 bytes
    // in all.
    const std::vector<std::uint8_t> key = {0, 0, 0, 3, 'a', 'b', 0};
    EXPECT_EQ(SerializeKey(n), key);
    // MD5 of the serialized key, since an unbounded string can exceed 16 bytes.
    EXPECT_EQ(ComputeKeyHash(n), (KeyHash{0x18, 0x65, 0x94, 0xb7, 0x20, 0x5d, 0x08, 0xac, 0x2f, 0xf8, 0xe1, 0xac,
                                          0x47, 0xfb, 0x4b, 0x2a}));
    EXPECT_EQ(ComputeKeyHash(DynamicData(DynamicType::Structure("NoKey", {{.name = "a", .type = u32}}))), KeyHash{});
}

// A key whose type says it fits 16 bytes, holding 4-byte wide characters beyond U+FFFF (two UTF-16 units
// each): longer than its bound once serialized for the hash, it is hashed, never copied past the hash.
TEST(KeyHash, AKeyOverItsBoundIsHashed) {
    auto wide = DynamicType::Structure("Wide", {{.name = "name", .type = DynamicType::WString(4), .isKey = true}});
    std::vector<std::uint8_t> bytes = {0, 1, 0, 0, 4, 0, 0, 0};
    for (int i = 0; i < 4; ++i) bytes.insert(bytes.end(), {0x00, 0xF6, 0x01, 0x00});  // U+1F600, little endian
    // CdrOptions{4} sets the wide-character width to 4 bytes, matching the four 4-byte characters
    // in the data.
    const DynamicData decoded = FromCdrBuffer(wide, bytes, CdrOptions{4});
    const auto key = SerializeKey(decoded);
    ASSERT_GT(key.size(), 16u);
    // The hash must be MD5 over the whole serialized key, with nothing cut to the bound.
    EXPECT_EQ(ComputeKeyHash(decoded), Md5(key));
}

// A char8 discriminator is a byte from 0 to 255, as its case labels are: a label above 0x7F selects its
// member when decoded, when set and in the key.
TEST(Char8Discriminator, IsUnsignedWhenDecodedSetAndHashed) {
    TypeRegistry registry;
    // The loader takes the case label 'é' as the byte 0xE9, the value the checks below expect.
    LoadTypesFromString(R"(<types>
      <union name="ByChar"><discriminator type="char8"/>
        <case><caseDiscriminator value="'é'"/><member name="e" type="int32"/></case>
        <case><caseDiscriminator value="default"/><member name="other" type="int16"/></case></union>
      <struct name="Keyed"><member name="u" type="nonBasic" nonBasicTypeName="ByChar" key="true"/></struct>
      </types>)",
                        registry);
    const auto type = registry.Find("Keyed");
    const std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x00, 0x00, 0xE9, 0, 0, 0, 5, 0, 0, 0};
    DynamicData decoded = FromCdrBuffer(type, bytes);
    // Read as unsigned, the discriminator is 0xE9 (233) rather than a negative char.
    EXPECT_EQ(decoded.Loan("u").Discriminator(), 0xE9);
    ASSERT_NE(decoded.Loan("u").SelectedMember(), nullptr);
    EXPECT_EQ(decoded.Loan("u").SelectedMember()->name, "e");
    EXPECT_EQ(decoded.Loan("u").GetInt32("e"), 5);

    // The same byte given as a signed char selects the same member.
    DynamicData set(type);
    // -23 as a signed char is the byte 256 - 23 = 233 = 0xE9, so it stores the same discriminator.
    set.Loan("u").SetDiscriminator(-23);
    EXPECT_EQ(set.Loan("u").Discriminator(), 0xE9);
    set.Loan("u").SetInt32("e", 5);
    // Encoding as XCDR1 little endian gives back exactly the decoded bytes.
    EXPECT_EQ(ToCdrBuffer(set, {CdrVersion::XCDR1, true}), bytes);
    // The key holds the discriminator byte, three bytes of padding, then 5 as a big-endian int32.
    EXPECT_EQ(SerializeKey(decoded), (std::vector<std::uint8_t>{0xE9, 0, 0, 0, 0, 0, 0, 5}));
    // Decoded and set samples hash alike because both hold 0xE9.
    EXPECT_EQ(ComputeKeyHash(decoded), ComputeKeyHash(set));
}

}  // namespace
