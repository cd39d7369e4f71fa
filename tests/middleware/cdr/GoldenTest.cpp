// The traffic recordings decoded with the recordings' own DDS-XML types give exactly the values the
// publishers wrote. The payloads come from data/*.payloads, extracted once from the pcaps by
// data/extract-payloads.py (tshark, IPv4 reassembly included).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "SampleJson.h"
#include "middleware/cdr/Cdr.h"
#include "middleware/xml/TypeLoader.h"

using namespace mw;
using Json = nlohmann::ordered_json;

namespace {

struct Payload {
    std::string vendor;
    std::vector<std::uint8_t> bytes;
};

// Each record holds a writer guid, a sequence number, a vendor and a hex payload, all separated by
// whitespace. Records are keyed by guid and sequence number, and a repeated key keeps the last
// record. An odd trailing hex digit is dropped. A file that cannot be read gives an empty map.
std::map<std::pair<std::string, std::uint64_t>, Payload> ReadPayloads(const std::string& recording) {
    std::ifstream in(std::string(VT_TEST_DATA_DIR) + "/" + recording + ".payloads");
    std::map<std::pair<std::string, std::uint64_t>, Payload> out;
    std::string guid, hex;
    std::uint64_t seq = 0;
    // The record variable is reused for each line. Its bytes are cleared on each pass, and the
    // vendor is overwritten by the next read.
    Payload p;
    while (in >> guid >> seq >> p.vendor >> hex) {
        p.bytes.clear();
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            p.bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        out[{guid, seq}] = p;
    }
    return out;
}

// The fixtures write int8 members as signed numbers; the type model holds them as octets.
void OctetsAsUnsigned(Json& v, const DynamicType& type) {
    // A null value, such as an unset optional, is left as it is. A negative octet gets 256 added,
    // so -1 becomes 255. Only the members present in the JSON are visited.
    const DynamicType& t = *ResolveType(&type);
    if (v.is_null()) return;
    switch (t.Kind()) {
    case TypeKind::BYTE:
        if (v.is_number_integer() && v.get<std::int64_t>() < 0) v = v.get<std::int64_t>() + 256;
        return;
    case TypeKind::STRUCTURE:
        for (const auto& m : t.AllMembers())
            if (v.contains(m.name)) OctetsAsUnsigned(v[m.name], *m.type);
        return;
    case TypeKind::UNION:
        for (const auto& m : t.Members())
            if (v.contains(m.name)) OctetsAsUnsigned(v[m.name], *m.type);
        return;
    case TypeKind::ARRAY:
    case TypeKind::SEQUENCE:
        for (auto& e : v) OctetsAsUnsigned(e, *t.ElementType());
        return;
    default: return;
    }
}

class Golden : public testing::TestWithParam<std::string> {};

TEST_P(Golden, RecordedSamplesDecodeToTheWrittenValues) {
    const std::string recording = GetParam();
    const std::string traffic = std::string(VT_FIXTURES_DIR) + "/traffic/";
    TypeRegistry registry;
    LoadTypesFromFile(traffic + "types/" + recording + ".xml", registry);
    const auto payloads = ReadPayloads(recording);
    std::ifstream expected(traffic + "expected/" + recording + ".jsonl");
    std::string line;
    int decoded = 0;
    while (std::getline(expected, line)) {
        Json e = Json::parse(line);
        // Expected entries marked no_data have no payload to decode and are skipped.
        if (e.value("no_data", false)) continue;
        const std::string guid = e["writer_guid"];
        const std::uint64_t seq = e["seq"];
        SCOPED_TRACE(recording + " " + guid + " #" + std::to_string(seq));
        auto it = payloads.find({guid, seq});
        ASSERT_NE(it, payloads.end());
        auto type = registry.Find(e["type"].get<std::string>());
        ASSERT_NE(type, nullptr);
        CdrOptions options;
        // The vendor id "010f" gets four-byte wide characters, and every other vendor gets two.
        options.wcharSize = it->second.vendor == "010f" ? 4 : 2;  // Fast DDS 2.x writes 4-byte wide characters
        const DynamicData sample = FromCdrBuffer(type, it->second.bytes, options);
        Json want = e["values"];
        OctetsAsUnsigned(want, *type);
        EXPECT_EQ(vt_test::JsonDifference(want, vt_test::SampleToJson(sample)), "");
        ++decoded;
        // Our encoder writes the same body as the peer did (the padding after it may differ).
        const auto& wire = it->second.bytes;
        // The first two payload bytes are the big-endian encapsulation identifier, which
        // EncodingOf maps to the encoding to re-encode with. The next two bytes are the
        // encapsulation options, so the body starts at byte 4.
        const auto encoding = *EncodingOf(static_cast<std::uint16_t>(wire[0] << 8 | wire[1]));
        std::vector<std::uint8_t> body;
        EncodeCdrBody(sample, encoding, body, options);
        ASSERT_LE(body.size(), wire.size() - 4);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), wire.begin() + 4)) << "re-encoded body differs";
        // At most three bytes of trailing padding may follow the re-encoded body.
        EXPECT_LE(wire.size() - 4 - body.size(), 3u);
    }
    // Every recorded payload must be matched by one expected entry. A payload with no entry makes
    // the counts differ.
    EXPECT_EQ(decoded, static_cast<int>(payloads.size()));
}

INSTANTIATE_TEST_SUITE_P(Traffic, Golden,
                         testing::Values("cyclone-rich", "ddsperf-keyedseq", "fastdds-basic", "ipv4-fragments"),
                         [](const auto& p) {
                             // gtest test names may hold only letters, digits and underscores, so
                             // each '-' in a recording name becomes '_'.
                             std::string n = p.param;
                             for (auto& c : n) if (c == '-') c = '_';
                             return n;
                         });

}  // namespace
