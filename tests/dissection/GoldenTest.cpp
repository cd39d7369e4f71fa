// Samples of a type set covering every kind, serialized and decoded by the codec, dissect into exactly
// the JSON text and field map checked in under data/golden/, in every output format.
//
// Expected files: <case>.json holds the JSON text of "SampleData"; <case>.map one "key=value" line per
// MAP entry (values with control characters escaped as \xNN). With VT_UPDATE_GOLDEN=1 in the
// environment the test rewrites them instead of comparing; review the difference before committing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "DissectionTestSupport.h"
#include "middleware/cdr/Cdr.h"

namespace {

using mw::AtPosition;
using mw::DynamicData;

// VT_TEST_DATA_DIR is a macro supplied at compile time. types.xml and every expected file are read
// from this directory, and with the update switch they are written to it.
const std::string kDir = std::string(VT_TEST_DATA_DIR) + "/golden/";

// Reloads types.xml on each call. Unlike TypeFromXml, a name that is not found is not checked
// here.
mw::DynamicTypePtr GoldenType(const std::string& name) {
    mw::TypeRegistry registry;
    mw::LoadTypesFromFile(kDir + "types.xml", registry);
    return registry.Find(name);
}

void SetPoint(DynamicData& p, double x, double y) {
    p.SetFloat64("x", x);
    p.SetFloat64("y", y);
}

// Fills every member with an edge value: integer minimums and maximums, a float that is not exact
// in binary, non-ASCII and quoted text with a newline, a character outside the basic plane, NULs
// inside character arrays, an enum value without an enumerator, and nested sequences.
DynamicData Everything() {
    DynamicData v(GoldenType("Golden::Everything"));
    v.SetInt32("baseId", 42);
    v.SetBoolean("flag", true);
    v.SetByte("raw", 200);
    v.SetInt16("s16", -32768);
    v.SetUInt16("u16", 65535);
    v.SetInt32("s32", -7);
    v.SetUInt32("u32", 4294967295u);
    v.SetInt64("s64", -9223372036854775807LL - 1);
    v.SetUInt64("u64", 18446744073709551615ULL);
    v.SetFloat32("f32", 0.1f);
    v.SetFloat64("f64", 1e-7);
    v.SetChar8("letter", 'Q');
    v.SetChar16("wide", u'\u00e9');
    v.SetString("text", "caf\xC3\xA9 \"quoted\"\n");
    v.SetWString("wtext", u"A\U0001F600\u4e2d");
    v.SetEnum("level", 100);
    v.SetFloat32("temp", -40.5f);
    const std::int16_t grid[] = {1, 2, 3, 4, 5, 6};
    v.SetValues<std::int16_t>("grid", grid);
    const std::uint8_t cube[] = {0, 1, 2, 3, 4, 5, 6, 7};
    v.SetValues<std::uint8_t>("cube", cube);
    const char initials[] = {'J', '\0', 'R', 'R'};
    v.SetValues<char>("initials", initials);
    const char word[] = {'h', 'i', '\0', 'y', 'o', '\0'};
    v.SetValues<char>("word", word);
    const std::uint8_t blob[] = {0x00, 0x0A, 0xBE, 0xFF};
    v.SetValues<std::uint8_t>("blob", blob);
    const bool bits[] = {true, false};
    v.SetValues<bool>("bits", bits);
    const std::int32_t levels[] = {5, 3};  // 3 has no enumerator
    v.SetValues<std::int32_t>("levels", levels);

    // Collection positions are 1-based, so AtPosition(1) is the first element. SetLength comes
    // first so that the positions loaned afterwards exist.
    auto& tracks = v.Loan("tracks");
    tracks.SetLength(2);
    auto& first = tracks.Loan(AtPosition(1));
    first.SetUInt32("id", 1);
    auto& points = first.Loan("points");
    points.SetLength(2);
    SetPoint(points.Loan(AtPosition(1)), 0.5, -0.5);
    SetPoint(points.Loan(AtPosition(2)), 1e300, 2.5);
    auto& notes = first.Loan("notes");
    notes.SetLength(2);
    notes.SetString(AtPosition(1), "north");
    notes.SetString(AtPosition(2), "");
    auto& second = tracks.Loan(AtPosition(2));
    second.SetUInt32("id", 2);
    second.Loan("points").SetLength(1);
    SetPoint(second.Loan("points").Loan(AtPosition(1)), -3, 4);

    auto& rows = v.Loan("rows");
    // Three rows with the middle one left unset, so an unfilled inner sequence sits between two
    // filled ones.
    rows.SetLength(3);
    const std::int32_t r0[] = {10, 11};
    rows.Loan(AtPosition(1)).SetValues<std::int32_t>(r0);
    const std::int32_t r2[] = {30};
    rows.Loan(AtPosition(3)).SetValues<std::int32_t>(r2);

    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    v.SetValues<std::uint8_t>("bytes", bytes);
    const std::int32_t levelSeq[] = {1, 100};
    v.SetValues<std::int32_t>("levelSeq", levelSeq);

    auto& byDefault = v.Loan("byDefault");
    byDefault.SetDiscriminator(9);
    byDefault.SetEnum("level", 5);
    auto& byLabel = v.Loan("byLabel");
    byLabel.SetDiscriminator(3);
    byLabel.SetString("text", "three");
    SetPoint(v.Loan("where"), 7, 8);
    v.SetInt32("last", -1);
    return v;
}

// Writes one key=value line per entry, in the map's iteration order. Bytes below 0x20 become two
// uppercase hex digits, so a newline is written \x0A and every entry stays on one line. Bytes from
// 0x80 up pass through unchanged.
std::string MapText(const FieldMap& map) {
    std::ostringstream out;
    for (const auto& [key, value] : map) {
        out << key << '=';
        for (unsigned char c : value) {
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                out << escaped;
            } else {
                out << c;
            }
        }
        out << '\n';
    }
    return out.str();
}

// Binary mode keeps line endings byte for byte. A missing file reads as an empty string, so the
// comparison fails instead of throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Any value of the variable counts, even "0". When it is set, the file is overwritten, nothing is
// compared and the test passes.
void Check(const std::string& name, const std::string& actual) {
    const std::string path = kDir + name;
    if (std::getenv("VT_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, ReadFile(path)) << "differs from " << path;
}

struct GoldenCase {
    const char* name;
    Formats formats;
    mw::Encoding encoding;
};

// Only the four formats and the blob limit vary; JSON and map output stay on, as in the Formats
// defaults.
Formats WithFormats(Velorin::BooleanFormat b, Velorin::CharArrayFormat c, Velorin::ByteArrayFormat o,
                    Velorin::EnumFormat e, std::uint32_t blob = 4294967295u) {
    Formats f;
    f.boolean = b;
    f.chars = c;
    f.bytes = o;
    f.enums = e;
    f.blobOutputMaxSize = blob;
    return f;
}

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, DissectsIntoTheExpectedJsonAndMap) {
    const GoldenCase& c = GetParam();
    // The value goes through the codec and back before dissection, so the dissector sees what a
    // received sample holds rather than the value as built.
    const DynamicData original = Everything();
    const auto bytes = mw::ToCdrBuffer(original, c.encoding);
    const DynamicData decoded = mw::FromCdrBuffer(original.TypePtr(), bytes);
    auto d = Dissect(decoded, c.formats);
    // dump(2) indents by two spaces, and the trailing newline is part of the expected text.
    Check(std::string(c.name) + ".json", d.SampleData().dump(2) + "\n");
    Check(std::string(c.name) + ".map", MapText(d.Map()));
    // MAP output never changes the JSON.
    Formats jsonOnly = c.formats;
    jsonOnly.map = false;
    EXPECT_EQ(Dissect(decoded, jsonOnly).SampleData(), d.SampleData());
}

using Velorin::BooleanFormat;
using Velorin::ByteArrayFormat;
using Velorin::CharArrayFormat;
using Velorin::EnumFormat;

// Each case pairs one format set with one encoding. In the third case the blob limit of 4 sits
// between the 4-byte "blob" member and the 5-byte "bytes" sequence. The lambda names each test
// after its case, which also names the expected files.
INSTANTIATE_TEST_SUITE_P(
    Formats, Golden,
    testing::Values(
        GoldenCase{"defaults",
                   WithFormats(BooleanFormat::NUMERIC, CharArrayFormat::BYTE, ByteArrayFormat::ELEMENT, EnumFormat::VALUE),
                   {mw::CdrVersion::XCDR1, true}},
        GoldenCase{"texts",
                   WithFormats(BooleanFormat::STRING, CharArrayFormat::STRING, ByteArrayFormat::BUFFER, EnumFormat::NAME),
                   {mw::CdrVersion::XCDR2, false}},
        GoldenCase{"labels_blobs",
                   WithFormats(BooleanFormat::NUMERIC, CharArrayFormat::STRING, ByteArrayFormat::ELEMENT,
                               EnumFormat::VALUE_AND_NAME, 4),
                   {mw::CdrVersion::XCDR2, true}}),
    [](const testing::TestParamInfo<GoldenCase>& row) { return std::string(row.param.name); });

}  // namespace
