// MESSAGE_INJECTION through the facade, received by a Cyclone DDS subscriber built from IDL: what is
// injected as JSON text or as a field map arrives as given; validation alone and every refused input
// write nothing.

#include <gmock/gmock.h>

#include "active/ActiveTestSupport.h"
#include "support/PeerProcess.h"

namespace activetest {
namespace {

using nlohmann::json;
using testsupport::PeerProcess;
using FieldMap = std::map<std::string, std::string>;

// Each test in this file uses its own domain (kDomain, +1, +2), so one test's subscriber never
// matches another test's writers.
constexpr std::int32_t kDomain = 73;
const std::string kWriter = "Pub::SampleWriter";
// The prefix on every dissection failure InjectMessage reports for this writer. The other texts
// below are appended to it.
const std::string kDissecting = "Tessalink::InjectMessage error : Error dissecting user input to DDS message on " +
                                kWriter + ". Error - ";

// The samples the subscriber printed, in arrival order.
std::vector<json> Received(const std::string& output) {
    // Only lines that start with '{' are taken as samples; status lines such as "matched" are
    // skipped. A line that starts with '{' but is not valid JSON makes json::parse throw.
    std::vector<json> samples;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.front() == '{') samples.push_back(json::parse(line));
    return samples;
}

std::string Member(int n, const std::string& field) {
    return kDissecting + "Error injecting structure member #" + std::to_string(n) + " field 'SampleData." + field + "': ";
}

// For a top-level member the field appears twice: bare in the wrapper, and with its "SampleData."
// prefix in the range text.
std::string OutOfRange(int n, const std::string& field, const std::string& text) {
    return Member(n, field) + "Out of range integer '" + text + "' for field 'SampleData." + field + "'.";
}

// Each integer member sits at one end of its range here, and kFromMap uses the other end, so both
// limits reach the subscriber. grid is nested here but arrives flat, which the test accounts for
// before comparing.
const json kFromJson = json::parse(R"({
  "id": 1, "flag": true, "raw": 255, "s16": -32768, "u16": 65535, "s32": -2147483648, "u32": 4294967295,
  "s64": -9223372036854775808, "u64": 18446744073709551615, "f32": 1.5, "f64": -0.1, "letter": "Z", "level": 5,
  "name": "12345678", "choice": {"discriminator": 3, "where": {"x": 1.25, "y": -2.0}}, "values": [7, -8, 9],
  "path": [{"x": 1.0, "y": 2.0}, {"x": 3.0, "y": 4.0}], "grid": [[1, 2, 3], [4, 5, 6]]})");

// "LOW(1)" gives an enumerator by name with its value and arrives as 1. An empty name arrives as
// "". Discriminator 9 selects the union member code, and path and values hold fewer elements than
// their bounds.
const FieldMap kFromMap = {
    {"SampleData.id", "2"},         {"SampleData.flag", "FALSE"},     {"SampleData.raw", "0"},
    {"SampleData.s16", "32767"},    {"SampleData.u16", "0"},          {"SampleData.s32", "2147483647"},
    {"SampleData.u32", "0"},        {"SampleData.s64", "9223372036854775807"},
    {"SampleData.u64", "0"},        {"SampleData.f32", "-0.5"},       {"SampleData.f64", "1e-3"},
    {"SampleData.letter", "a"},     {"SampleData.level", "LOW(1)"},   {"SampleData.name", ""},
    {"SampleData.choice.discriminator", "9"},                         {"SampleData.choice.code", "-3"},
    {"SampleData.values[0]", "1"},  {"SampleData.values[1]", "2"},    {"SampleData.path[0].x", "0.5"},
    {"SampleData.path[0].y", "0.25"},
    {"SampleData.grid[0][0]", "10"}, {"SampleData.grid[0][1]", "20"}, {"SampleData.grid[0][2]", "30"},
    {"SampleData.grid[1][0]", "40"}, {"SampleData.grid[1][1]", "50"}, {"SampleData.grid[1][2]", "60"}};

// What the subscriber prints for kFromMap: texts become numbers ("1e-3" becomes 0.001), "FALSE"
// becomes false, and grid is row-major flat.
const json kFromMapReceived = json::parse(R"({
  "id": 2, "flag": false, "raw": 0, "s16": 32767, "u16": 0, "s32": 2147483647, "u32": 0, "s64": 9223372036854775807,
  "u64": 0, "f32": -0.5, "f64": 0.001, "letter": "a", "level": 1, "name": "",
  "choice": {"discriminator": 9, "code": -3}, "values": [1, 2], "path": [{"x": 0.5, "y": 0.25}],
  "grid": [10, 20, 30, 40, 50, 60]})");

// The last sample: every member but the key at its default.
const json kLastReceived = json::parse(R"({
  "id": 99, "flag": false, "raw": 0, "s16": 0, "u16": 0, "s32": 0, "u32": 0, "s64": 0, "u64": 0, "f32": 0, "f64": 0,
  "letter": "", "level": 1, "name": "", "choice": {"discriminator": 1, "ratio": 0}, "values": [], "path": [],
  "grid": [0, 0, 0, 0, 0, 0]})");

// Wraps the member values under "SampleData", the top-level key the injector expects.
std::string Text(const json& fields) { return json{{"SampleData", fields}}.dump(); }

// A refused injection. A non-empty fields map selects the map overload of InjectMessage; otherwise
// text is sent as JSON.
struct BadInput {
    std::string writer;
    std::string text;  // JSON text, used when fields is empty
    FieldMap fields;
    bool validateUnusedFields;
    bool validateOnly;
    std::string expected;
};

// The parse error is taken from nlohmann::json itself, so the expected text follows that library's
// own wording rather than a copy of it.
std::vector<BadInput> BadInputs() {
    const std::string malformed = R"({"SampleData": {"id": 10,)";
    std::string parseError;
    try {
        [[maybe_unused]] const json parsed = json::parse(malformed);
    } catch (const std::exception& failure) {
        parseError = failure.what();
    }
    // Every bad input carries id 10. No expected received sample has id 10, so any bad input that
    // was written anyway shows up in the final comparison.
    auto json10 = [](const char* member, json value) { return Text({{"id", 10}, {member, std::move(value)}}); };
    return {
        {kWriter, malformed, {}, false, false, "Erroneous JSON string provided. Error:" + parseError},
        {kWriter, json10("s32", "abc"), {}, false, false,
         Member(6, "s32") + "Invalid integer 'abc' for field 'SampleData.s32'."},
        {kWriter, json10("flag", 2), {}, false, false,
         Member(2, "flag") + "Erroneous value '2' provided for a boolean field 'SampleData.flag"},
        {kWriter, json10("s32", "abc"), {}, false, true,
         Member(6, "s32") + "Invalid integer 'abc' for field 'SampleData.s32'."},
        {kWriter, json10("raw", 256), {}, false, false, OutOfRange(3, "raw", "256")},
        {kWriter, json10("raw", -1), {}, false, false, OutOfRange(3, "raw", "-1")},
        {kWriter, json10("s16", 32768), {}, false, false, OutOfRange(4, "s16", "32768")},
        {kWriter, json10("s16", -32769), {}, false, false, OutOfRange(4, "s16", "-32769")},
        {kWriter, json10("u16", 65536), {}, false, false, OutOfRange(5, "u16", "65536")},
        {kWriter, json10("u16", -1), {}, false, false, OutOfRange(5, "u16", "-1")},
        {kWriter, json10("s32", 2147483648), {}, false, false, OutOfRange(6, "s32", "2147483648")},
        {kWriter, json10("s32", -2147483649), {}, false, false, OutOfRange(6, "s32", "-2147483649")},
        {kWriter, json10("u32", 4294967296), {}, false, false, OutOfRange(7, "u32", "4294967296")},
        {kWriter, json10("u32", -1), {}, false, false, OutOfRange(7, "u32", "-1")},
        {kWriter, "", {{"SampleData.id", "10"}, {"SampleData.s64", "9223372036854775808"}}, false, false,
         OutOfRange(8, "s64", "9223372036854775808")},
        {kWriter, "", {{"SampleData.id", "10"}, {"SampleData.s64", "-9223372036854775809"}}, false, false,
         OutOfRange(8, "s64", "-9223372036854775809")},
        {kWriter, "", {{"SampleData.id", "10"}, {"SampleData.u64", "18446744073709551616"}}, false, false,
         OutOfRange(9, "u64", "18446744073709551616")},
        {kWriter, json10("u64", -1), {}, false, false, OutOfRange(9, "u64", "-1")},
        {kWriter, json10("values", json::array({1, 2147483648})), {}, false, false,
         Member(16, "values") + "Out of range integer '2147483648' for field 'values'."},
        {kWriter, json10("name", "123456789"), {}, false, false,
         Member(14, "name") + "Provided string value '123456789' on field 'name is longer than its maximum '8"},
        {kWriter, json10("values", json::array({1, 2, 3, 4})), {}, false, false,
         Member(16, "values") + "Provided sequence size for SampleData.values exceeds the maximum size of 3"},
        {kWriter, "",
         {{"SampleData.id", "10"}, {"SampleData.values[0]", "1"}, {"SampleData.values[1]", "2"},
          {"SampleData.values[2]", "3"}, {"SampleData.values[3]", "4"}},
         false, false,
         Member(16, "values") + "User provided a higher seuqence relative to the sequence maximum size. FieldName "
                                "values .User provided sequence index: 4 .Sequence max size: 3"},
        {kWriter, json10("path", json::array({json::object(), json::object(), json::object()})), {}, false, false,
         Member(17, "path") + "User provided a higher seuqence relative to the sequence maximum size. FieldName "
                              "path .User provided sequence index: 3 .Sequence max size: 2"},
        {kWriter, json10("nmae", "x"), {}, true, false,
         kDissecting + "User provided input includes unused fields: /SampleData/nmae ; "},
        {"Pub::Nobody", Text({{"id", 10}}), {}, false, false,
         "Tessalink::InjectMessage error : No DataWriter with Name = Pub::Nobody was not found. Make sure that the "
         "XML participant definition file " + kDataDir + "/2_participant.xml is properly define"},
        {kWriter, json10("choice", {{"discriminator", 4294967297}, {"ratio", 1}}), {}, false, false,
         Member(15, "choice") + "Invalid discriminator value '4294967297' was provided for field "
                                "SampleData.choice.discriminator"},
        {kWriter, json10("level", 3), {}, false, false,
         Member(13, "level") + "Out of range value '3' was provided for enum field 'level"},
        {kWriter, R"({"SampleData": {"id": 10, "name": )" + std::string(50000, '[') + std::string(50000, ']') + "}}",
         {}, true, false, kDissecting + "User provided input is nested deeper than 256 levels"},
    };
}

// The order is: wait for the subscriber to match, write two good samples and one validate-only
// sample, try every bad input, then write id 99 last. Once 99 has arrived, the received list must
// hold exactly the two good samples and 99, in that order.
TEST(MessageInjection, ACycloneSubscriberReceivesExactlyTheValidSamples) {
    PeerProcess subscriber({"timeout", "60", VT_INJECT_SUBSCRIBER, std::to_string(kDomain), "50"});
    ASSERT_TRUE(subscriber.Started());
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::MESSAGE_INJECTION, kDomain, kDataDir, "Participants::Injector"));
    engine.Run();
    ASSERT_TRUE(Eventually([&] { return subscriber.Output().find("matched") != std::string::npos; }, 20s))
        << subscriber.Output();

    engine.InjectMessage(kWriter, Text(kFromJson), true, true, false);
    engine.InjectMessage(kWriter, kFromMap, true, true, false);
    // Validation alone writes nothing, also for a sample that would be written.
    engine.InjectMessage(kWriter, Text({{"id", 3}, {"s32", 3}}), true, true, true);
    for (const BadInput& bad : BadInputs()) {
        SCOPED_TRACE(bad.text.substr(0, 200));
        EXPECT_THAT(
            [&] {
                // An empty fields map selects the JSON text overload. Each lambda must throw a
                // std::exception whose what() equals the expected text exactly.
                if (bad.fields.empty())
                    engine.InjectMessage(bad.writer, bad.text, true, bad.validateUnusedFields, bad.validateOnly);
                else
                    engine.InjectMessage(bad.writer, bad.fields, true, bad.validateUnusedFields, bad.validateOnly);
            },
            testing::ThrowsMessage<std::exception>(testing::StrEq(bad.expected)));
    }
    // id 99 is the marker the wait below looks for. Every other member is left at its default, as
    // kLastReceived records.
    engine.InjectMessage(kWriter, Text({{"id", 99}}), true, true, false);

    ASSERT_TRUE(Eventually([&] { return subscriber.Output().find("\"id\":99") != std::string::npos; }, 20s))
        << subscriber.Output();
    json fromJson = kFromJson;
    // The subscriber prints the 2x3 grid as six values in row-major order, so the nested form sent
    // is flattened before comparing.
    fromJson["grid"] = json::array({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(Received(subscriber.Output()), (std::vector<json>{fromJson, kFromMapReceived, kLastReceived}))
        << subscriber.Output();
    engine.Shutdown();
}

// Cyclone DDS reads an extensible type (or one with optional members) as XCDR2 only, which the engine's
// writers (plain CDR) do not offer: the reader refuses the writer, and the engine says so once for that
// reader and writer.
TEST(MessageInjection, ACycloneReaderOfAnAppendableTypeThatRefusesTheWriterIsReportedOnce) {
    // This subscriber reads the Readings topic as an appendable type, which makes it refuse the
    // engine's writer.
    PeerProcess subscriber({"timeout", "60", VT_APPENDABLE_SUBSCRIBER, std::to_string(kDomain + 2), "50"});
    ASSERT_TRUE(subscriber.Started());
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::MESSAGE_INJECTION, kDomain + 2, kDataDir, "Participants::Injector"));
    engine.Run();
    // The reader is named just before this text, as a DataReader followed by 32 hex digits,
    // checked after shutdown.
    const std::string warning = " of Topic = Readings takes XCDR2 data only (DATA_REPRESENTATION), which DataWriter "
                                "Pub::ReadingWriter cannot offer: that reader receives nothing the writer writes";
    // The engine's warning and the subscriber's "incompatible" report must both appear before the
    // write, so the write happens with the refusal already known.
    ASSERT_TRUE(Eventually([&] { return LogText().find(warning) != std::string::npos; }, 20s)) << subscriber.Output();
    ASSERT_TRUE(Eventually([&] { return subscriber.Output().find("incompatible") != std::string::npos; }, 20s))
        << subscriber.Output();
    // Writing to such a reader is no failure of the writer's; the sample reaches no one.
    engine.InjectMessage("Pub::ReadingWriter", Text({{"id", 1}, {"label", "first"}, {"extra", 7}}), true, true, false);
    engine.Shutdown();
    const std::string log = LogText();
    // The reader is identified by a 32-hex-digit identifier in front of the warning.
    EXPECT_THAT(log, testing::ContainsRegex("DataReader [0-9a-f]{32}" + std::string(" of Topic = Readings takes XCDR2")));
    std::size_t count = 0;
    // Each search resumes one character past the previous hit, so every occurrence of the warning
    // is counted; exactly one is allowed across the whole run.
    for (auto at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++count;
    EXPECT_EQ(count, 1u);
    // The final type of the other writer is read by every reader.
    EXPECT_EQ(log.find("DataWriter Pub::SampleWriter cannot offer"), std::string::npos);
    // The refused reader never reports a match with the writer.
    EXPECT_EQ(subscriber.Output().find("matched"), std::string::npos) << subscriber.Output();
}

// An index the type cannot hold is refused on the map itself: a document holding every element up to
// it is never built (run alone, this test peaks far below the gigabytes such a document takes).
TEST(MessageInjection, AFieldMapIndexTheTypeCannotHoldIsRefusedBeforeTheDocumentIsBuilt) {
    // No subscriber is started here: each case must throw, so nothing is written.
    Velorin::Tessalink engine;
    engine.Init(ConfigurationFor(EngineOperationMode::MESSAGE_INJECTION, kDomain + 1, kDataDir, "Participants::Injector"));
    engine.Run();
    // The first two indexes lie past path's bound of 2 and past grid's second dimension of 3. The
    // third leaves a gap at values[1] while staying within values' bound of 3, and is refused as a
    // missing element.
    const std::pair<FieldMap, std::string> cases[] = {
        {{{"SampleData.path[0].x", "1"}, {"SampleData.path[16777215].x", "2"}},
         "Field 'SampleData.path[16777215]' is beyond the maximum size 2 of sequence 'SampleData.path'"},
        {{{"SampleData.grid[0][0]", "1"}, {"SampleData.grid[0][16777215]", "2"}},
         "Field 'SampleData.grid[0][16777215]' is beyond the size 3 of dimension 2 of array 'SampleData.grid'"},
        {{{"SampleData.values[0]", "1"}, {"SampleData.values[2]", "2"}},
         "Value of field 'SampleData.values[1] cannot be null"},
    };
    for (const auto& [fields, expected] : cases) {
        // Unused-field validation and validate-only are both off, so the refusal comes from the
        // index check alone.
        EXPECT_THAT([&] { engine.InjectMessage(kWriter, fields, true, false, false); },
                    testing::ThrowsMessage<std::exception>(testing::StrEq(kDissecting + expected)));
    }
    engine.Shutdown();
}

}  // namespace
}  // namespace activetest
