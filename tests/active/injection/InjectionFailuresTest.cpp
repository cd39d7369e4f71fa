// Inputs the injector refuses, each with the exact text the caller reads.

#include <gtest/gtest.h>

#include "InjectionTestSupport.h"

namespace {

using nlohmann::json;

// The wrapper of a failure inside member #n of the top-level structure.
std::string Member(int n, const std::string& field) {
    // Builds the prefix the injector puts before a failure inside a top-level member. Members are
    // numbered from 1, with the base type's members first: id is #1 and label is #2, then Rich's
    // own members start at #3, so Member(7, "i32") yields "Error injecting structure member #7
    // field 'SampleData.i32': ".
    return "Error injecting structure member #" + std::to_string(n) + " field 'SampleData." + field + "': ";
}

// The field in the text is the full path for a top-level member ("SampleData.o"). For an element
// of a sequence or array it is the bare member name ("u8s", "grid"), as the element cases below
// pass it.
std::string OutOfRange(const std::string& text, const std::string& field) {
    return "Out of range integer '" + text + "' for field '" + field + "'.";
}

// The expected texts are compared character for character, so the spelling and the space before
// each period must match what the injector throws. The index is the element count at the first
// element too many: four samples against a bound of 3 give index 4 and size 3.
std::string HigherSequence(const std::string& name, int index, int bound) {
    return "User provided a higher seuqence relative to the sequence maximum size. FieldName " + name +
           " .User provided sequence index: " + std::to_string(index) + " .Sequence max size: " + std::to_string(bound);
}

// One refused input with the exact what() text it must produce; the same Case shape serves both
// the JSON and the field-map paths.
struct Case {
    // The fields under "SampleData": JSON text, or for a field map an object of paths to texts.
    const char* input;
    // When true, the input goes through FlatMapToJson and the injector runs in map mode, where
    // paths such as "u8s[0]" name single elements.
    bool fromMap;
    // Only cases with this set expect the unused-field report; with it off, unknown keys are
    // ignored, as the second test shows.
    bool validateUnusedFields;
    // The complete text, wrapper included; unused-field reports carry no member wrapper because
    // they name every stray path at once.
    std::string expected;
};

// In JSON mode the parsed text is placed under "SampleData". In map mode each key gets the
// "SampleData." prefix, so {"u8s[0]": "1"} becomes "SampleData.u8s[0]" -> "1". get<std::string>()
// throws on a non-string value, so map inputs must quote every value.
json Input(const Case& c) {
    if (!c.fromMap) return json{{"SampleData", json::parse(c.input)}};
    std::map<std::string, std::string> fields;
    const json flat = json::parse(c.input);
    for (const auto& [key, value] : flat.items()) fields["SampleData." + key] = value.get<std::string>();
    return FlatMapToJson(fields);
}

// Grouped by the kind of refusal. Numbers that fit in a JSON integer are given as numbers. The
// 64-bit edges are given as strings, because a larger JSON number would already be a double when
// it reaches the injector.
const Case kCases[] = {
    // Values of the wrong type or form.
    {R"({"i32": "abc"})", false, false, Member(7, "i32") + "Invalid integer 'abc' for field 'SampleData.i32'."},
    {R"({"i32": ""})", false, false, Member(7, "i32") + "Invalid empty input ('') provided for field: SampleData.i32"},
    {R"({"i32": {"x": 1}})", false, false,
     Member(7, "i32") + R"(Expected scalar for field 'SampleData.i32', got object: {"x":1})"},
    {R"({"i32": null})", false, false, Member(7, "i32") + "Expected scalar for field 'SampleData.i32', got null: null"},
    {R"({"b": "maybe"})", false, false, Member(3, "b") + "Erroneous value 'maybe' provided for a boolean field 'SampleData.b"},
    {R"({"f32": "1.5x"})", false, false, Member(11, "f32") + "Garbage after float in '1.5x' for field 'SampleData.f32'."},
    {R"({"f32": "1e39"})", false, false, Member(11, "f32") + "Out of range float '1e39' for field 'SampleData.f32'."},
    {R"({"c": "ab"})", false, false,
     Member(13, "c") + "Out of range value 'ab' for field 'SampleData.c': must be exactly one character."},
    {R"({"points": [{"x": "abc"}]})", false, false,
     Member(22, "points") + "Error injecting structure member #1 field 'SampleData.points[0].x': "
                            "Invalid float 'abc' for field 'SampleData.points[0].x'."},
    {R"({"grid": "abc"})", false, false, Member(24, "grid") + R"(Expected array for field 'SampleData.grid', got string: "abc")"},
    // Every integer width just outside its range, on both sides (64-bit bounds as texts: a JSON number
    // that large is a double before it reaches the injector).
    {R"({"o": 256})", false, false, Member(4, "o") + OutOfRange("256", "SampleData.o")},
    {R"({"o": -1})", false, false, Member(4, "o") + OutOfRange("-1", "SampleData.o")},
    {R"({"i16": 32768})", false, false, Member(5, "i16") + OutOfRange("32768", "SampleData.i16")},
    {R"({"i16": -32769})", false, false, Member(5, "i16") + OutOfRange("-32769", "SampleData.i16")},
    {R"({"u16": 65536})", false, false, Member(6, "u16") + OutOfRange("65536", "SampleData.u16")},
    {R"({"u16": -1})", false, false, Member(6, "u16") + OutOfRange("-1", "SampleData.u16")},
    {R"({"i32": 2147483648})", false, false, Member(7, "i32") + OutOfRange("2147483648", "SampleData.i32")},
    {R"({"i32": -2147483649})", false, false, Member(7, "i32") + OutOfRange("-2147483649", "SampleData.i32")},
    {R"({"u32": 4294967296})", false, false, Member(8, "u32") + OutOfRange("4294967296", "SampleData.u32")},
    {R"({"u32": -1})", false, false, Member(8, "u32") + OutOfRange("-1", "SampleData.u32")},
    {R"({"i64": "9223372036854775808"})", false, false,
     Member(9, "i64") + OutOfRange("9223372036854775808", "SampleData.i64")},
    {R"({"i64": "-9223372036854775809"})", false, false,
     Member(9, "i64") + OutOfRange("-9223372036854775809", "SampleData.i64")},
    {R"({"u64": "18446744073709551616"})", false, false,
     Member(10, "u64") + OutOfRange("18446744073709551616", "SampleData.u64")},
    {R"({"u64": -1})", false, false, Member(10, "u64") + OutOfRange("-1", "SampleData.u64")},
    {R"({"wc": 65536})", false, false, Member(14, "wc") + OutOfRange("65536", "SampleData.wc")},
    {R"({"i16": "32768"})", true, false, Member(5, "i16") + OutOfRange("32768", "SampleData.i16")},
    // Elements of sequences go through the same parsers, from JSON arrays and from maps.
    {R"({"u8s": [1, 300]})", false, false, Member(30, "u8s") + OutOfRange("300", "u8s")},
    {R"({"u8s": [-1]})", false, false, Member(30, "u8s") + OutOfRange("-1", "u8s")},
    {R"({"samples": [1, "x"]})", false, false, Member(29, "samples") + "Invalid integer 'x' for field 'samples'."},
    {R"({"u8s[0]": "256"})", true, false, Member(30, "u8s") + OutOfRange("256", "u8s")},
    {R"({"grid": [1, 2147483648]})", false, false, Member(24, "grid") + OutOfRange("2147483648", "grid")},
    // Strings over their bound.
    {R"({"label": "123456789"})", false, false,
     Member(2, "label") + "Provided string value '123456789' on field 'label is longer than its maximum '8"},
    {R"({"text": "abcdef"})", false, false,
     Member(16, "text") + "Provided string value 'abcdef' on field 'text is longer than its maximum '5"},
    {R"({"wide": "abcde"})", false, false,
     Member(17, "wide") + "Provided string value 'abcde' on field 'wide is longer than its maximum '4"},
    {R"({"names": ["abcde"]})", false, false,
     Member(27, "names") + "Provided string value 'abcde' on field 'names[i] is longer than its maximum '4"},
    // Collections over their bound: numbers from JSON are refused before anything is stored, other
    // elements at the first one too many.
    {R"({"samples": [1, 2, 3, 4]})", false, false,
     Member(29, "samples") + "Provided sequence size for SampleData.samples exceeds the maximum size of 3"},
    {R"({"samples[0]": "1", "samples[1]": "2", "samples[2]": "3", "samples[3]": "4"})", true, false,
     Member(29, "samples") + HigherSequence("samples", 4, 3)},
    {R"({"points": [{}, {}, {}, {}, {}]})", false, false, Member(22, "points") + HigherSequence("points", 5, 4)},
    {R"({"names": ["a", "b", "c"]})", false, false, Member(27, "names") + HigherSequence("names", 3, 2)},
    {R"({"grid": [1, 2, 3, 4, 5, 6, 7]})", false, false, Member(24, "grid") + HigherSequence("grid", 7, 6)},
    {R"({"grid": [[1, 2, 3, 4]]})", false, false, Member(24, "grid") + HigherSequence("grid", 4, 3)},
    {R"({"grid": [[1], [2], [3]]})", false, false, Member(24, "grid") + HigherSequence("grid", 3, 2)},
    // Missing elements.
    {R"({"points": [null]})", false, false, Member(22, "points") + "Value of field 'SampleData.points[0] cannot be null"},
    {R"({"samples[2]": "1"})", true, false, Member(29, "samples") + "Value of field 'SampleData.samples[0] cannot be null"},
    {R"({"u8s[0]": "1", "u8s[2]": "3"})", true, false, Member(30, "u8s") + "Value of field 'SampleData.u8s[1] cannot be null"},
    {R"({"grid": [[[1]]]})", false, false,
     Member(24, "grid") + "Cannot process a 3 dimentional array (only 2d is supported). Field -  'SampleData.grid[0][0]"},
    // Enumerations.
    {R"({"color": "GREEN"})", false, false, Member(15, "color") + "Invalid integer 'GREEN' for field 'color'."},
    {R"({"color": 7})", false, false, Member(15, "color") + "Out of range value '7' was provided for enum field 'color"},
    {R"j({"color": "BLUE(10)"})j", false, false,
     Member(15, "color") + "Enumerator name 'BLUE' does not match value '10' (GREEN) of enum field 'color'"},
    {R"({"colors": [0, 7]})", false, false,
     Member(28, "colors") + "Out of range value '7' was provided for enum field 'colors[i]"},
    // Union discriminators.
    {R"({"pick": {"discriminator": 20, "r": 1}})", false, false,
     Member(19, "pick") + "Invalid discriminator value '20' was provided for field SampleData.pick.discriminator"},
    {R"j({"pick": {"discriminator": "BLUE(20)"}})j", false, false,
     Member(19, "pick") + "Invalid discriminator value '20' was provided for field SampleData.pick.discriminator"},
    {R"({"shape": {"discriminator": 4294967297}})", false, false,
     Member(18, "shape") + "Invalid discriminator value '4294967297' was provided for field SampleData.shape.discriminator"},
    {R"({"shape": {"discriminator": "x"}})", false, false,
     Member(18, "shape") + "Invalid integer 'x' for field 'SampleData.shape.discriminator'."},
    // Fields the type does not have.
    {R"({"i32": 1, "misspelled": 2})", false, true, "User provided input includes unused fields: /SampleData/misspelled ; "},
    {R"({"points": [{"x": 1, "z": 2}], "aa": 1})", false, true,
     "User provided input includes unused fields: /SampleData/aa ; /SampleData/points/0/z ; "},
    {R"({"shape.radius": "1", "shape.radiuss": "2"})", true, true,
     "User provided input includes unused fields: /SampleData/shape/radiuss ; "},
};

// Every case goes through Failure, so a case that injects without throwing shows up as a mismatch
// against the empty string. The trace labels the mode, because the same input text can appear once
// as JSON and once as a map.
TEST(InjectionFailures, EachBadInputGetsItsOwnText) {
    const Injection injection;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.input) + (c.fromMap ? " (map)" : " (json)"));
        EXPECT_EQ(injection.Failure(Input(c), c.validateUnusedFields, c.fromMap), c.expected);
    }
}

// The counterpart of the unused-field cases: with validation off, the stray key "misspelled" is
// skipped and the known member beside it is still stored.
TEST(InjectionFailures, UnusedFieldsPassWithoutValidation) {
    const Injection injection;
    // Fill defaults both validateUnusedFields and fromMap to false, so this is plain JSON
    // injection.
    const mw::DynamicData sample = injection.Fill(json::parse(R"({"SampleData": {"i32": 1, "misspelled": 2}})"));
    EXPECT_EQ(sample.GetInt32("i32"), 1);
}

}  // namespace
