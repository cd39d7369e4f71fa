// Every recorded sample of the traffic fixtures, in every output format, dissects into exactly the
// JSON text and field map that the plain reference dissection (ReferenceWalk.cpp) gives: the streamed
// text and the reused field map entries must not change a byte. Samples of several types follow each
// other and some are kept alive, so that reused outputs are rewritten, cut short and skipped.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <span>
#include <sstream>

#include "DissectionTestSupport.h"
#include "ReferenceWalk.h"
#include "dissection/GeneralFloatText.h"
#include "dissection/JsonTextWriter.h"
#include "dissection/SampleMetadataDissector.h"
#include "middleware/cdr/Cdr.h"

namespace {

using Velorin::BooleanFormat;
using Velorin::ByteArrayFormat;
using Velorin::CharArrayFormat;
using Velorin::EnumFormat;

const std::string kTraffic = std::string(VT_FIXTURES_DIR) + "/traffic/";

struct Recorded {
    std::string name;
    mw::DynamicData value;
};

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The recordings' samples decoded with their own types (payloads extracted from the pcaps).
std::vector<Recorded> RecordedSamples() {
    std::vector<Recorded> samples;
    for (const std::string recording : {"cyclone-rich", "ddsperf-keyedseq", "fastdds-basic", "ipv4-fragments"}) {
        mw::TypeRegistry registry;
        mw::LoadTypesFromFile(kTraffic + "types/" + recording + ".xml", registry);
        std::map<std::pair<std::string, std::uint64_t>, std::string> types;
        std::ifstream expected(kTraffic + "expected/" + recording + ".jsonl");
        for (std::string line; std::getline(expected, line);) {
            const Json e = Json::parse(line);
            if (!e.value("no_data", false)) types[{e["writer_guid"], e["seq"]}] = e["type"];
        }
        std::ifstream payloads(std::string(VT_PAYLOADS_DIR) + "/" + recording + ".payloads");
        std::string guid, vendor, hex;
        std::uint64_t seq = 0;
        while (payloads >> guid >> seq >> vendor >> hex) {
            mw::CdrOptions options;
            options.wcharSize = vendor == "010f" ? 4 : 2;
            const auto type = registry.Find(types.at({guid, seq}));
            samples.push_back({recording + " " + guid + " #" + std::to_string(seq),
                               mw::FromCdrBuffer(type, FromHex(hex), options)});
        }
    }
    return samples;
}

std::shared_ptr<RTPSUserDataMessage> Message(int i) {
    auto message = std::make_shared<RTPSUserDataMessage>();
    message->packetHeader = std::make_shared<PacketHeader>();
    message->packetHeader->ts_sec = static_cast<std::uint32_t>(1700000000 + i);
    message->packetHeader->ts_usec = 250000;
    auto ip = std::make_shared<IPHeader>();
    ip->version = 4;
    ip->header_length = 20;
    ip->total_len = static_cast<std::uint16_t>(100 + i);
    ip->src_ip = "127.0.0.1";
    ip->dst_ip = "239.255.0.1";
    message->ipHeader = ip;
    auto udp = std::make_shared<UDPHeader>();
    udp->src_port = 40000;
    udp->dst_port = 7401;
    udp->length = 80;
    udp->crc = 1;
    message->udpHeader = udp;
    message->rtpsHeader = std::make_shared<RTPSMessageHeader>();
    message->rtpsHeader->hasTimestamp = i % 4 == 1;
    message->rtpsHeader->timestamp = 1700000000123456789ll;
    message->header = std::make_shared<RTPSUserDataMessageHeader>();
    message->header->writerId = 0x102;
    message->header->sequenceNumberLow = static_cast<std::uint32_t>(7 + i);
    return message;
}

// Varied metadata: captured or not, with and without a domain, and a topic name that is no UTF-8.
std::shared_ptr<DDSSample> MakeVariedSample(const TypeProcessor& processor,
                                            const std::shared_ptr<InternalEngineConfiguration>& config, int i) {
    const bool captured = i % 2 == 1;
    const std::optional<std::int32_t> domain = i % 5 == 0 ? std::nullopt : std::optional<std::int32_t>(i);
    auto sample = MakeSample(processor, config, captured ? Message(i) : nullptr, domain);
    if (captured) FillSampleInfoFromRTPSMessage(*sample->sampleMetadata, sample->sampleMetadata->rtpsMessage);
    if (i % 7 == 3) sample->sampleMetadata->topicName = "bad\xff topic";
    return sample;
}

Formats FormatsOf(int combination) {
    Formats f;
    f.boolean = combination % 2 ? BooleanFormat::STRING : BooleanFormat::NUMERIC;
    f.chars = (combination / 2) % 2 ? CharArrayFormat::STRING : CharArrayFormat::BYTE;
    f.bytes = (combination / 4) % 2 ? ByteArrayFormat::BUFFER : ByteArrayFormat::ELEMENT;
    f.enums = static_cast<EnumFormat>((combination / 8) % 3);
    f.blobOutputMaxSize = (combination / 24) % 2 ? 4u : 4294967295u;
    f.json = (combination / 48) % 3 != 2;
    f.map = (combination / 48) % 3 != 1;
    return f;
}
constexpr int kCombinations = 2 * 2 * 2 * 3 * 2 * 3;

std::string Strict(const Outputter& out) {
    try {
        return out.StrictDocumentText();
    } catch (const Json::type_error& e) {
        return std::string("raised ") + e.what();
    }
}

TEST(ReferenceWalk, EveryRecordedSampleGivesTheReferenceOutputsInEveryFormat) {
    const std::vector<Recorded> recorded = RecordedSamples();
    ASSERT_GT(recorded.size(), 100u);
    for (int combination = 0; combination < kCombinations; ++combination) {
        const Formats formats = FormatsOf(combination);
        const auto config = MakeConfiguration(formats);
        std::map<const mw::DynamicType*, std::shared_ptr<TypeProcessor>> processors;
        std::vector<std::shared_ptr<DDSSample>> kept;
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            const mw::DynamicData& value = recorded[i].value;
            SCOPED_TRACE(recorded[i].name + ", formats " + std::to_string(combination));
            auto& processor = processors[&value.Type()];
            if (!processor) processor = MakeProcessor(value.TypePtr(), config);
            const int variant = static_cast<int>(i) + combination;

            auto sample = MakeVariedSample(*processor, config, variant);
            DynamicDataDissector::DissectDynamicData(value, sample, config);
            SampleMetadataDissector::FeedOutputter(sample, config);

            // The reference: the data as a tree, the metadata field by field.
            auto reference = MakeVariedSample(*processor, config, variant);
            ReferenceOutputs data = ReferenceDissector::Dissect(value, *processor->columns, config);
            Outputter& expected = reference->outputter;
            expected.sampleJson["SampleData"] = data.sampleData;
            ReferenceMetadata(expected, reference);
            data.map.insert(expected.mapOutput.begin(), expected.mapOutput.end());

            EXPECT_EQ(sample->outputter.mapOutput, formats.map ? data.map : FieldMap{});
            if (formats.json) {
                std::string text;
                sample->outputter.AppendDocumentText(text);
                const Json whole = expected.Document();
                EXPECT_EQ(text, whole.dump(-1, ' ', false, Json::error_handler_t::replace));
                // The strict text fails on the same bytes as the document the reference's fields make.
                EXPECT_EQ(Strict(sample->outputter), Strict(expected));
            }
            // Some samples stay alive, as queued samples do: their outputs are not reused.
            if (variant % 3 == 0) kept.push_back(std::move(sample));
        }
    }
}

// Numbers and strings as the JSON library's compact dump writes them, edge cases of the short cuts included.
TEST(JsonTextWriter, WritesWhatTheLibraryDumps) {
    for (double v : {0.0, -0.0, 1.0, -7.0, 0.5, 0.1, 1e-7, 123456.789, 999999999999999.0, -999999999999999.0, 1e15,
                     -1e15, 9007199254740993.0, 1e300, -2.5e-300, 4.9e-324, 3.4028234663852886e38,
                     std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        std::string text;
        AppendJsonFloat(text, v);
        EXPECT_EQ(text, Json(v).dump()) << v;
    }
    for (const std::string& s : {std::string(""), std::string("plain text, longer than a word"), std::string("q\"b\\s/"),
                                std::string("\b\f\n\r\t\x01\x1f\x7f"), std::string("nul\0inside", 11),
                                std::string("caf\xc3\xa9 \xf0\x9f\x98\x80 and eight!")}) {
        std::string text;
        AppendJsonString(text, s);
        EXPECT_EQ(text, Json(s).dump()) << s;
    }
}

template <class T> void ExpectNumberArrayAsDumped(const std::vector<T>& values) {
    std::string text = "x";
    JsonTextWriter writer;
    writer.Reset(text);
    writer.BeginArray();
    writer.NumberArray(std::span<const T>(values));
    writer.NumberArray(std::span<const T>());
    writer.EndArray();
    writer.Finish();
    Json expected = Json::array();
    expected.push_back(values);
    expected.push_back(Json::array());
    EXPECT_EQ(text, "x" + expected.dump());
}

}  // namespace

// A whole array of numbers in one step, of every element type, at the ends of each type's range;
// written inside another array, after a first element, so that its separator is checked too.
TEST(JsonTextWriter, NumberArraysAreWhatTheLibraryDumps) {
    std::vector<std::uint8_t> octets(256);
    for (int v = 0; v < 256; ++v) octets[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    ExpectNumberArrayAsDumped(octets);
    const auto ends = [](auto zero) {
        using T = decltype(zero);
        return std::vector<T>{std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T{0}, T{1}, T{9}, T{10},
                              T{99}, T{100}, static_cast<T>(std::numeric_limits<T>::max() / 3)};
    };
    ExpectNumberArrayAsDumped(ends(std::int16_t{}));
    ExpectNumberArrayAsDumped(ends(std::uint16_t{}));
    ExpectNumberArrayAsDumped(ends(std::int32_t{}));
    ExpectNumberArrayAsDumped(ends(std::uint32_t{}));
    ExpectNumberArrayAsDumped(ends(std::int64_t{}));
    ExpectNumberArrayAsDumped(ends(std::uint64_t{}));
    ExpectNumberArrayAsDumped(std::vector<float>{0.0f, -0.0f, 0.1f, 1.5f, -3.25f, 1e-7f, 3.4028235e38f,
                                                 std::numeric_limits<float>::denorm_min(), 16777217.0f});
    ExpectNumberArrayAsDumped(std::vector<double>{0.0, -0.0, 0.1, 1.0 / 3, 2.5, -1e15, 123456789012.375, 1e-300,
                                                  std::numeric_limits<double>::max(),
                                                  std::numeric_limits<double>::infinity()});
}

// Keys written without the repeated-key search carry their comma from the second member of each object on.
TEST(JsonTextWriter, KnownDistinctKeysAreSeparated) {
    std::string text;
    JsonTextWriter writer;
    writer.Reset(text);
    writer.BeginObject();
    writer.Key("a", JsonMemberKey("a"));
    writer.BeginObject();
    writer.Key("b", JsonMemberKey("b"));
    writer.Int(1);
    writer.Key("c\"", "");
    writer.Int(2);
    writer.EndObject(true);
    writer.Key("d", "");
    writer.BeginObject();
    writer.EndObject(true);
    writer.Key("e", JsonMemberKey("e"));
    writer.String("f");
    writer.EndObject(true);
    writer.Finish();
    EXPECT_EQ(text, R"({"a":{"b":1,"c\"":2},"d":null,"e":"f"})");
}

// A repeated key keeps its first value, whether or not other keys of the object share its length and
// last character; keys that only share those stay.
TEST(JsonTextWriter, RepeatedKeysKeepTheFirstValue) {
    std::string text;
    JsonTextWriter writer;
    writer.Reset(text);
    writer.BeginObject();
    for (const auto& [key, value] : std::vector<std::pair<std::string_view, int>>{
             {"ab", 1}, {"cb", 2}, {"ab", 3}, {"x", 4}, {"cb", 5}, {"", 6}, {"", 7}, {"x", 8}}) {
        const JsonTextWriter::Member member = writer.BeginMember(key, key == "x" ? JsonMemberKey(key) : "");
        writer.Int(value);
        writer.EndMember(member);
    }
    writer.EndObject(true);
    writer.Finish();
    EXPECT_EQ(text, R"({"ab":1,"cb":2,"x":4,"":6})");
}

// Float texts take a short path for whole numbers and short binary fractions: the MAP text is the
// general formatting's with 9 (float) and 17 (double) significant digits, the JSON text the library's.
TEST(GeneralFloatText, MatchesGeneralFormattingAndTheLibrary) {
    std::vector<double> values = {0.0, -0.0, 1e-4, 1e-5, 0.0001220703125, 0.00006103515625, 1e8, 1e9, 999999999,
                                  123456789.5, 1e16, 1e17, 99999999999999999.0, 12345678901234567.0, 0.1, 1.0 / 3,
                                  2.5e-7, 1e300, -1e-300, 4503599627370495.5, 9007199254740993.0, 0x1p-12, 0x1p-13,
                                  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
    for (int k = 0; k <= 14; ++k)
        for (std::int64_t i = -300; i <= 300; i += 7)
            for (double scale : {1.0, 1e3, 1e6, 1e9, 1e12, 1e15})
                values.push_back(std::ldexp(static_cast<double>(i) * scale + static_cast<double>(k), -k));
    std::uint64_t state = 88172645463325252ull;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double whole = static_cast<double>(static_cast<std::int64_t>(state % 2000000001) - 1000000000);
        values.push_back(std::ldexp(whole, -static_cast<int>(state >> 58) % 40 + 8));
    }
    const std::size_t count = values.size();
    for (std::size_t i = 0; i < count; ++i) values.push_back(static_cast<float>(values[i]));
    for (const double value : values) {
        for (const int precision : {9, 17}) {
            char expected[64];
            const auto end =
                std::to_chars(expected, expected + sizeof expected, value, std::chars_format::general, precision).ptr;
            char buffer[32];
            EXPECT_EQ(GeneralFloatText(value, precision, buffer), std::string_view(expected, end))
                << value << " at precision " << precision;
        }
        std::string text;
        AppendJsonFloat(text, value);
        EXPECT_EQ(text, Json(value).dump()) << value;
    }
}
