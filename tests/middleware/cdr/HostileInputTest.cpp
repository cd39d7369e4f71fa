// Malformed and hostile serialized data gives a CdrError naming the problem, never a crash or an
// allocation sized by the input (run under AddressSanitizer in the sanitizer build).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "RichSample.h"
#include "middleware/cdr/Cdr.h"

using namespace mw;
using testing::HasSubstr;
using testing::ThrowsMessage;

namespace {

DynamicTypePtr P(TypeKind k) { return DynamicType::Primitive(k); }

// Builds a one-member structure whose member is always named "m", so messages that name the
// failing member read 'm'; extensibility defaults to final.
DynamicTypePtr Wrap(const char* name, DynamicTypePtr member, Extensibility ext = Extensibility::FINAL) {
    return DynamicType::Structure(name, {{.name = "m", .type = std::move(member)}}, nullptr, ext);
}

// Turns a string of hex digit pairs into bytes, skipping single spaces between pairs; an odd digit
// left at the end is dropped, and an empty string gives no bytes.
std::vector<std::uint8_t> Hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        // On a space, stepping back one makes the loop's += 2 advance by just one, so "0001 0000"
        // reads pairs starting at 0, 2, then 5 and 7.
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Wraps an int32 in the given number of single-member structures named L0, L1 and so on, the last
// one outermost; Nested(40) is deeper than the 32 levels named in the expected error, yet its body
// is still a single int32.
DynamicTypePtr Nested(int levels) {
    DynamicTypePtr t = P(TypeKind::INT32);
    for (int i = 0; i < levels; ++i) t = Wrap(("L" + std::to_string(i)).c_str(), t);
    return t;
}

// One refused input: the name for the generated test, the type to decode against, the bytes as
// hex, and a substring the CdrError message must contain.
struct Hostile {
    const char* name;
    DynamicTypePtr type;
    std::string hex;
    const char* error;
    // Width in bytes of a wide character on the wire, passed to the decoder through CdrOptions;
    // only the cases that give 4 change it.
    std::uint8_t wcharSize = 2;
};

// Lets gtest print a failing parameter by its name alone instead of dumping the type and bytes.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

class HostileInput : public testing::TestWithParam<Hostile> {};

TEST_P(HostileInput, IsRefusedWithAClearError) {
    const Hostile& h = GetParam();
    const auto bytes = Hex(h.hex);
    CdrOptions options;
    options.wcharSize = h.wcharSize;
    // ThrowsMessage checks both that a CdrError escapes the lambda and that its message contains
    // the expected substring; any other exception type or a normal return fails the case.
    EXPECT_THAT([&] { FromCdrBuffer(h.type, bytes, options); }, ThrowsMessage<CdrError>(HasSubstr(h.error)));
}

// Fixture types shared by the cases below; each puts the construct being refused in member m, with
// kBounded allowing 2 elements and kShortString a bound of 3.
const auto kI32 = Wrap("I32", P(TypeKind::INT32));
const auto kSeqI32 = Wrap("SeqI32", DynamicType::Sequence(P(TypeKind::INT32)));
const auto kSeqStruct = Wrap("SeqStruct", DynamicType::Sequence(kI32));
const auto kSeqString = Wrap("SeqString", DynamicType::Sequence(DynamicType::String()));
const auto kBounded = Wrap("Bounded", DynamicType::Sequence(P(TypeKind::BYTE), 2));
const auto kString = Wrap("Str", DynamicType::String());
const auto kShortString = Wrap("ShortStr", DynamicType::String(3));
const auto kWString = Wrap("WStr", DynamicType::WString());
const auto kBool = Wrap("Bool", P(TypeKind::BOOLEAN));
const auto kWChar = Wrap("WChar", P(TypeKind::CHAR16));
// The byte member before the wide character moves its start away from byte 0, so a wide-character
// error reports a nonzero offset.
const auto kByteWChar = DynamicType::Structure("ByteWChar", {{.name = "b", .type = P(TypeKind::BYTE)},
                                                             {.name = "m", .type = P(TypeKind::CHAR16)}});
const auto kAppendable = Wrap("App", P(TypeKind::INT32), Extensibility::APPENDABLE);
const auto kMutable = Wrap("Mut", P(TypeKind::INT32), Extensibility::MUTABLE);
// An optional member, so a presence flag precedes the value; the case with flag value 2 must be
// refused.
const auto kOptional = DynamicType::Structure("Opt", {{.name = "m", .type = P(TypeKind::INT32), .isOptional = true}});
// Mutable with member id 1, so a must-understand member carrying any other id is unknown to this
// type and must be refused.
const auto kMustUnderstand = DynamicType::Structure("Mu", {{.name = "m", .id = 1, .type = P(TypeKind::INT32)}}, nullptr,
                                                    Extensibility::MUTABLE);

// An offset in a message names where the failing value (or its header) starts.
const Hostile kCases[] = {
    {"Empty", kI32, "", "shorter than its 4-byte encapsulation header"},
    {"HeaderCut", kI32, "000100", "shorter than its 4-byte encapsulation header"},
    {"XmlEncapsulation", kI32, "0004 0000 01000000", "unsupported encapsulation id 0x0004"},
    {"UnknownEncapsulation", kI32, "00ff 0000 01000000", "unsupported encapsulation id 0x00ff"},
    {"BodyCut", kI32, "0001 0000 0100", "truncated data reading int32 at byte 0 in 'm'"},
    {"CountAllOnes", kSeqI32, "0001 0000 ffffffff 01000000", "sequence of 4294967295 elements exceeds its bound 2147483647 at byte 0"},
    {"CountHugePrimitive", kSeqI32, "0001 0000 ffffff7f 01000000", "count 2147483647 of elements exceeds the data"},
    {"CountHugeStruct", kSeqStruct, "0001 0000 ffffff7f 01000000", "count 2147483647 of elements exceeds the data"},
    {"CountHugeString", kSeqString, "0001 0000 ffffff7f", "count 2147483647 of elements exceeds the data"},
    {"CountHugeXcdr2", kSeqStruct, "0007 0000 08000000 ffffff7f 01000000", "count 2147483647 of elements exceeds the data"},
    {"DHeaderOfCollectionAllOnes", kSeqStruct, "0007 0000 ffffffff 01000000", "length beyond the end of the data in sequence"},
    {"CountAboveBound", kBounded, "0001 0000 03000000 010203", "sequence of 3 elements exceeds its bound 2 at byte 0"},
    {"StringLengthAllOnes", kString, "0001 0000 ffffffff 41", "string of 4294967294 bytes exceeds its bound 2147483647 at byte 0"},
    {"StringLengthBeyondData", kString, "0001 0000 00100000 4100", "truncated data reading string"},
    {"StringWithoutNul", kString, "0001 0000 02000000 4142", "string without terminating NUL at byte 0"},
    {"StringAboveBound", kShortString, "0001 0000 05000000 41424344 00", "string of 4 bytes exceeds its bound 3 at byte 0"},
    {"WStringOddLength", kWString, "0007 0000 03000000 410000", "no whole number of code units at byte 0"},
    {"WStringAllOnes4", kWString, "0001 0000 ffffff7f", "count 2147483647 of wide characters exceeds the data", 4},
    {"WStringBadCodePoint4", kWString, "0001 0000 02000000 41000000 00d80000", "invalid code point 55296 in wstring at byte 8", 4},
    {"WCharBeyondUnicode4", kByteWChar, "0001 0000 41000000 00001100", "wide character 1114112 does not fit one UTF-16 code unit at byte 4", 4},
    {"WCharSurrogate4", kWChar, "0001 0000 00d80000", "does not fit one UTF-16 code unit", 4},
    {"BadBoolean", kBool, "0001 0000 02", "invalid boolean value 2 at byte 0"},
    {"DHeaderAllOnes", kAppendable, "0009 0000 ffffffff 01000000", "length beyond the end of the data in appendable structure"},
    {"DHeaderCutsMember", kAppendable, "0009 0000 02000000 01000000", "truncated data reading int32"},
    {"EmHeaderLengthAllOnes", kMutable, "000b 0000 0c000000 00000070 ffffffff 00000000",
     "member length beyond the end of the data"},
    {"NextIntBeyondDHeader", kMutable, "000b 0000 0c000000 00000040 10000000 01000000", "length beyond the end of the data in member"},
    {"UnknownMustUnderstand", kMutable, "000b 0000 08000000 090000a0 01000000", "unknown must-understand member id 9 at byte 4"},
    {"ParameterListWithoutEnd", kMutable, "0003 0000 00000400 01000000", "truncated data reading parameter id"},
    {"ExtendedParameterBadLength", kMutable, "0003 0000 013f0400 00000000", "extended parameter header of length 4 at byte 0"},
    {"ExtendedParameterHugeLength", kMutable, "0003 0000 013f0800 00000000 ffffffff", "length beyond the end of the data in parameter"},
    {"UnknownMustUnderstandXcdr1", kMustUnderstand, "0003 0000 07400400 01000000 023f0000", "unknown must-understand member id 7 at byte 0"},
    {"BadOptionalFlag", kOptional, "0007 0000 02", "invalid optional flag 2 at byte 0"},
    {"TrailingGarbage", kI32, "0001 0000 01000000 00000000", "4 bytes left after the sample"},
    {"DeepNesting", Nested(40), "0001 0000 01000000", "nesting deeper than 32 levels"},
};

// Each generated test is named after its case, so names in kCases must be unique and use only
// characters gtest accepts in test names.
INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, testing::ValuesIn(kCases), [](const auto& p) { return std::string(p.param.name); });

// Decodes the full buffer first to show it is valid for the type built below, then requires every
// checked prefix to fail; for these 104 bytes the loop tries prefixes of 0 through 100 bytes, so
// the last three cuts are not checked.
TEST(HostileInput, EveryTruncationOfANestedSampleIsRefused) {
    // Cyclone's RichMutable sample 2: PL_CDR2 with nested structure, string, optional and union.
    const auto bytes = Hex("000b0003 59000000 000000a0 02000000 01000030 00000000 0000f4bf 02000050 04000000 62617200"
                           "03000040 10000000 00000000 0000f0bf 00000000 000000c0 05000030 00002a36 fe9c9717"
                           "06000040 0d000000 05000000 05000000 70756d70 00000000");
    auto point = DynamicType::Structure("Point", {{.name = "x", .type = P(TypeKind::FLOAT64)}, {.name = "y", .type = P(TypeKind::FLOAT64)}});
    auto mode = DynamicType::Enumeration("Mode", {{"IDLE", 1}, {"ACTIVE", 5}, {"FAULT", 10}});
    auto cmd = DynamicType::Union("Command", mode, {{.name = "idle_ticks", .type = P(TypeKind::UINT32), .labels = {1}},
                                                    {.name = "target", .type = DynamicType::String(16), .labels = {5}},
                                                    {.name = "code", .type = P(TypeKind::INT16), .isDefaultLabel = true}});
    // These types must describe the bytes above for the full decode to succeed; the union's labels
    // tie its discriminator to the target member checked next.
    auto type = DynamicType::Structure("MutableRecord",
                                       {{.name = "id", .type = P(TypeKind::INT32), .isKey = true},
                                        {.name = "reading", .type = P(TypeKind::FLOAT64)},
                                        {.name = "unit", .type = DynamicType::String(10)},
                                        {.name = "where", .type = point},
                                        {.name = "trim", .type = P(TypeKind::INT16), .isOptional = true},
                                        {.name = "stamp", .type = P(TypeKind::UINT64), .isOptional = true},
                                        {.name = "cmd", .type = cmd}},
                                       nullptr, Extensibility::MUTABLE);
    const DynamicData whole = FromCdrBuffer(type, bytes);
    // The union decodes into its string member, showing that both the discriminator and the member
    // after it were read.
    EXPECT_EQ(whole.Value("cmd").GetString("target"), "pump");
    // trim is optional and absent from the bytes, so it must stay unset rather than become zero.
    EXPECT_FALSE(whole.MemberExists("trim"));
    for (std::size_t n = 0; n + 3 < bytes.size(); ++n) {
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        // Streaming n names the prefix length in any failure.
        EXPECT_THROW(FromCdrBuffer(type, cut), CdrError) << n;
    }
}

// Seed 7 makes the corruptions the same on every run; each of the 12 extensibility, version and
// byte-order combinations gets 300 corrupted copies.
TEST(HostileInput, RandomCorruptionsGiveAnErrorOrASampleThatEncodesAgain) {
    std::mt19937 rng(7);
    for (auto ext : {Extensibility::FINAL, Extensibility::APPENDABLE, Extensibility::MUTABLE})
        for (auto version : {CdrVersion::XCDR1, CdrVersion::XCDR2})
            for (bool le : {true, false}) {
                const auto type = vt_test::RichType(ext);
                const auto bytes = ToCdrBuffer(vt_test::RichSample(type), {version, le});
                // One sample is decoded into again and again, so each decode also starts from
                // whatever an earlier, possibly failed, decode left in it.
                DynamicData sample(type);
                for (int i = 0; i < 300; ++i) {
                    auto corrupt = bytes;
                    // The bound is drawn again on each check, so the number of overwritten bytes
                    // varies from one (the first check always passes) to four (1 + 3 is the
                    // largest bound).
                    for (unsigned f = 0; f < 1 + rng() % 4; ++f)
                        corrupt[4 + rng() % (corrupt.size() - 4)] = rng() % 3 == 0 ? 0xff : static_cast<std::uint8_t>(rng());
                    // One time in five the data is also cut to a random shorter length, from 0 up
                    // to one byte less than it was.
                    if (rng() % 5 == 0) corrupt.resize(rng() % corrupt.size());
                    // A CdrError is an accepted outcome; any other exception escapes and fails the
                    // test.
                    try {
                        FromCdrBuffer(corrupt, sample);
                    } catch (const CdrError&) {
                        continue;
                    }
                    // Whatever the decoder accepts must encode again in the same encoding, so the
                    // decoder must not let in values the encoder would refuse.
                    EXPECT_NO_THROW(ToCdrBuffer(sample, {version, le}));
                }
            }
}

}  // namespace
