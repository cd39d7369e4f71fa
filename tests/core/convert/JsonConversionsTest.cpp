#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/convert/JsonConversions.h"

using nlohmann::json;
using testing::StrEq;
using testing::ThrowsMessage;

TEST(FieldPathToJsonPointer, TurnsFieldPathsIntoPointers) {
    const std::pair<std::string, std::string> cases[] = {
        {"a.b[0]", "/a/b/0"}, {"x[1][2]", "/x/1/2"}, {"a..", "/a/"},       {"a[2].x", "/a/2/x"},
        {"a.", "/a"},         {"", "/"},             {"a~b/c", "/a~b/c"}, {"SampleData.a.b[0]", "/SampleData/a/b/0"},
    };
    for (const auto& [path, pointer] : cases) {
        EXPECT_EQ(FieldPathToJsonPointer(path), pointer) << path;
    }
}

TEST(FlatMapToJson, BuildsNestedDocumentsOfStrings) {
    const std::pair<std::map<std::string, std::string>, json> cases[] = {
        {{}, json::object()},
        {{{"a.b", "1"}, {"a.c[0]", "x"}}, json::parse(R"({"a":{"b":"1","c":["x"]}})")},
        // Reached first with an index other than 0, the position becomes an object.
        {{{"a[1]", "y"}}, json::parse(R"({"a":{"1":"y"}})")},
        {{{"a[0]", "x"}, {"a[2]", "z"}}, json::parse(R"({"a":["x",null,"z"]})")},
        // Keys come in byte order: index 10 before index 2.
        {{{"a[0]", "p"}, {"a[10]", "q"}, {"a[2]", "r"}},
         json::parse(R"({"a":["p",null,"r",null,null,null,null,null,null,null,"q"]})")},
        {{{"s[0].v", "1"}, {"s[1].v", "2"}}, json::parse(R"({"s":[{"v":"1"},{"v":"2"}]})")},
        // Digits in object position are member names, however large.
        {{{"a[99999999999]", "y"}}, json::parse(R"({"a":{"99999999999":"y"}})")},
    };
    for (const auto& [fields, expected] : cases) {
        EXPECT_EQ(FlatMapToJson(fields), expected) << expected.dump();
    }
}

TEST(FlatMapToJson, RefusesArrayIndexesAboveTheLimit) {
    const std::map<std::string, std::string> tooLarge[] = {
        {{"a[0]", "x"}, {"a[16777216]", "y"}},
        {{"a.0", "x"}, {"a.20000000", "y"}},
        {{"x[0].y[0]", "1"}, {"x[0].y[4294967295]", "2"}},
    };
    for (const auto& fields : tooLarge) {
        EXPECT_THROW(FlatMapToJson(fields), std::runtime_error) << fields.rbegin()->first;
    }
    // "a.9999999999" sorts before "a[0]", but its pointer comes after "/a/0", which makes "/a" an array.
    EXPECT_THAT([] { FlatMapToJson({{"a.9999999999", "x"}, {"a[0]", "y"}}); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Array index 9999999999 of field 'a.9999999999' is above the largest index 16777215")));
    EXPECT_THAT([] { FlatMapToJson({{"a[0]", "x"}, {"a[16777216]", "y"}}); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Array index 16777216 of field 'a[16777216]' is above the largest index 16777215")));
}

// Every array of one map counts against one element limit: the largest total is built, one element
// more is refused before anything is allocated.
TEST(FlatMapToJson, BoundsTheElementsOfAllArraysTogether) {
    const std::map<std::string, std::string> largest{
        {"a[0]", "x"}, {"a[8388607]", "y"}, {"b.c[0]", "x"}, {"b.c[8388606]", "y"}, {"b.d[0]", "z"}};
    const json document = FlatMapToJson(largest);
    EXPECT_EQ(document["a"].size() + document["b"]["c"].size() + document["b"]["d"].size(), 16777216u);
    EXPECT_EQ(document["b"]["c"][8388606], "y");

    auto oneMore = largest;
    oneMore["b.d[1]"] = "w";
    EXPECT_THAT([&] { FlatMapToJson(oneMore); },
                ThrowsMessage<std::runtime_error>(StrEq("Array index 1 of field 'b.d[1]' makes the arrays of the map hold "
                                                        "more than 16777216 elements together")));
    // Eight short entries that would have built a document of gigabytes.
    std::map<std::string, std::string> amplified;
    for (const char* name : {"p", "q", "r", "s"}) {
        amplified[std::string(name) + "[0]"] = "x";
        amplified[std::string(name) + "[16777215]"] = "x";
    }
    EXPECT_THROW(FlatMapToJson(amplified), std::runtime_error);
}

TEST(FlatMapToJson, PassesTheLibraryErrorsOn) {
    // A member below a text value cannot be created.
    EXPECT_THROW(FlatMapToJson({{"a", "1"}, {"a.b", "2"}}), json::type_error);
    // An array index must be a number.
    EXPECT_THROW(FlatMapToJson({{"a[0]", "1"}, {"a.b", "2"}}), json::exception);
}

TEST(JsonScalarToString, WritesScalars) {
    const std::pair<json, std::string> cases[] = {
        {"text", "text"},
        {true, "true"},
        {false, "false"},
        {42, "42"},
        {-7, "-7"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {0.1, "0.10000000000000001"},
        {1.5, "1.5"},
        {100.0, "100"},
        {1e17, "1e+17"},
        {1e-5, "1.0000000000000001e-05"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(JsonScalarToString(value, "f"), text) << value.dump();
    }
}

TEST(JsonScalarToString, RefusesAnythingElse) {
    const std::pair<json, std::string> cases[] = {
        {json::parse(R"({"k":1})"), "Expected scalar for field 'a.b', got object: {\"k\":1}"},
        {json::parse("[1,2]"), "Expected scalar for field 'a.b', got array: [1,2]"},
        {json(), "Expected scalar for field 'a.b', got null: null"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT([&] { JsonScalarToString(c.first, "a.b"); }, ThrowsMessage<std::runtime_error>(StrEq(c.second)));
    }
}
