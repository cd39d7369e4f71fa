/*
 * Tests a SQL-like content filter that evaluates expressions against one dynamically typed sample.
 * The helpers build a structure with a key, an enumeration, a nested structure, an unbounded
 * sequence, a bounded sequence, a 2x3 array, a union, an optional member and a wide string, then
 * fill most of it. A parameterized suite runs each expression row against that sample with four
 * parameters and compares the result with the expected selection. Further tests cover evaluation
 * of CDR-serialized bytes at both wide-character sizes, detection of filters that always select,
 * exact error texts with 1-based positions, rejected MATCH patterns, the nesting limit, and very
 * long AND/OR chains.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "middleware/cdr/Cdr.h"
#include "middleware/transport/filter/SqlFilter.h"
#include "middleware/transport/filter/SqlSampleDecoder.h"

namespace mw {
namespace {

// Shorthand used throughout the type definition below.
DynamicTypePtr P(TypeKind kind) { return DynamicType::Primitive(kind); }

// Members default to neither key nor optional; only "id" is made a key and only "opt" is made
// optional.
MemberDescriptor M(std::string name, DynamicTypePtr type, bool key = false, bool optional = false)
{
    MemberDescriptor m;
    m.name = std::move(name);
    m.type = std::move(type);
    m.isKey = key;
    m.isOptional = optional;
    return m;
}

// A case with no labels and isDefault set becomes the default branch, as "other" is below.
MemberDescriptor Case(std::string name, DynamicTypePtr type, std::vector<std::int64_t> labels, bool isDefault = false)
{
    auto m = M(std::move(name), std::move(type));
    m.labels = std::move(labels);
    m.isDefaultLabel = isDefault;
    return m;
}

DynamicTypePtr SampleType()
{
    // Enumerator values are not contiguous, so "color < BLUE" compares the values 10 and 20, not
    // the declaration order.
    auto color = DynamicType::Enumeration("Color", {{"RED", 1}, {"GREEN", 10}, {"BLUE", 20}});
    auto point = DynamicType::Structure("Point", {M("x", P(TypeKind::FLOAT64)), M("y", P(TypeKind::FLOAT64))});
    // The discriminator is INT32: label 1 selects celsius, label 2 selects label, and any other
    // value falls to "other".
    auto reading = DynamicType::Union("Reading", P(TypeKind::INT32),
                                      {Case("celsius", P(TypeKind::FLOAT32), {1}), Case("label", DynamicType::String(), {2}),
                                       Case("other", P(TypeKind::INT16), {}, true)});
    // "route" is bounded to 4 elements and "grid" is a 2x3 array; "opt" is the only optional
    // member.
    return DynamicType::Structure(
        "Sample", {M("id", P(TypeKind::INT32), true), M("big", P(TypeKind::UINT64)), M("ratio", P(TypeKind::FLOAT64)),
                   M("name", DynamicType::String()), M("color", color), M("flag", P(TypeKind::BOOLEAN)),
                   M("letter", P(TypeKind::CHAR8)), M("pos", point), M("values", DynamicType::Sequence(P(TypeKind::INT32))),
                   M("route", DynamicType::Sequence(point, 4)), M("grid", DynamicType::Array(P(TypeKind::INT16), {2, 3})),
                   M("reading", reading), M("opt", P(TypeKind::INT32), false, true), M("wide", DynamicType::WString())});
}

// "opt" is never set and the union is put on its "label" branch, so "opt" and "reading.celsius"
// have no value and the filter must treat them as unknown.
DynamicData Sample(const DynamicTypePtr& type)
{
    DynamicData d(type);
    d.SetInt32("id", 42);
    // The largest UINT64 does not fit a signed 64-bit value, so rows such as "big > -1" and "big >
    // id" need comparisons across signedness.
    d.SetUInt64("big", 18446744073709551615ULL);
    d.SetFloat64("ratio", 0.25);
    d.SetString("name", "square_7");
    d.SetEnum("color", 10);
    d.SetBoolean("flag", true);
    d.SetChar8("letter", 'Z');
    d.Loan("pos").SetFloat64("x", 1.5);
    d.Loan("pos").SetFloat64("y", -2.0);
    const std::vector<std::int32_t> values{5, 6, 7};
    d.SetValues<std::int32_t>("values", values);
    auto& route = d.Loan("route");
    // Only two elements exist, so filter index 1 is the last valid one and "values[3]" or
    // "route[3]" have no value.
    route.SetLength(2);
    // Positions are 1-based: position 2 is what the filter addresses as route[1].
    route.Loan(AtPosition(2)).SetFloat64("y", 9.0);
    // Positions run row-major from 1: grid[1][2] is flat index 1*3+2 = 5, which is position 6.
    auto& grid = d.Loan("grid");
    grid.SetInt16(AtPosition(6), 12);  // grid[1][2]
    // The discriminator is set first so that the string lands in the "label" branch.
    d.Loan("reading").SetDiscriminator(2);
    d.Loan("reading").SetString("label", "hot");
    // The member holds UTF-16 text while the expressions give it as UTF-8 bytes, and "wide LIKE
    // '_ber'" selects only if the two-byte first character counts as a single character.
    d.SetWString("wide", u"\u00fcber");
    return d;
}

// One expression and whether it should select the sample.
struct Row {
    const char* expression;
    bool selected;
};

// Lets gtest print a row as its expression and expected outcome instead of raw bytes.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << '"' << row.expression << "\" -> " << (row.selected ? "selected" : "not selected");
}

class SqlFilterSelects : public testing::TestWithParam<Row> {};

TEST_P(SqlFilterSelects, OnOneSample)
{
    const auto type = SampleType();
    const auto sample = Sample(type);
    // Parameters %0 to %3: a number, a quoted LIKE pattern, a bare enumerator name and a quoted
    // regular expression.
    const SqlFilter filter(type, GetParam().expression, {"42", "'square%'", "GREEN", "'sq.*'"});
    EXPECT_EQ(filter.Evaluate(sample), GetParam().selected) << GetParam().expression;
}

// Rows trace the semantics: "id = 0x2A" selects because 0x2A is 42, "ratio < 2.5e-1" does not
// because 0.25 is not below itself, AND binds tighter than OR, and a member without a value makes
// a comparison unknown, so only an OR with a true side selects.
INSTANTIATE_TEST_SUITE_P(
    Grammar, SqlFilterSelects,
    testing::Values(
        // everything
        Row{"", true}, Row{"   ", true}, Row{"1=1", true}, Row{"1 = 1", true}, Row{"1=2", false},
        // comparisons of each kind of member
        Row{"id = 42", true}, Row{"id <> 42", false}, Row{"id != 41", true}, Row{"id > 41 AND id <= 42", true},
        Row{"42 = id", true}, Row{"id < -1", false}, Row{"big = 18446744073709551615", true}, Row{"big > id", true},
        Row{"big > -1", true}, Row{"ratio = 0.25", true}, Row{"ratio < 2.5e-1", false}, Row{"id = 0x2A", true},
        Row{"name = 'square_7'", true}, Row{"name > 'square'", true}, Row{"letter = 'Z'", true},
        Row{"flag = TRUE", true}, Row{"flag = false", false}, Row{"wide = '\xc3\xbc" "ber'", true},
        // enumerations by name or value
        Row{"color = 'GREEN'", true}, Row{"color = GREEN", true}, Row{"color = 10", true}, Row{"color < BLUE", true},
        Row{"color = RED", false},
        // logic, precedence, parentheses
        Row{"NOT id = 42", false}, Row{"id = 1 OR id = 42 AND flag = TRUE", true}, Row{"(id = 1 OR id = 42) AND flag = FALSE", false},
        Row{"not (id = 1) and not (name = 'x')", true},
        // BETWEEN and LIKE
        Row{"id BETWEEN 40 AND 50", true}, Row{"id NOT BETWEEN 40 AND 50", false}, Row{"ratio BETWEEN 0.3 AND 1", false},
        Row{"name LIKE 'square%'", true}, Row{"name LIKE 'squ_re_7'", true}, Row{"name LIKE '%7'", true},
        Row{"name LIKE 'circle%'", false}, Row{"name NOT LIKE 'circle%'", true}, Row{"wide LIKE '_ber'", true},
        // a sign after a keyword or an operator belongs to the number
        Row{"id BETWEEN -50 AND 50", true}, Row{"id BETWEEN -50 AND -1", false}, Row{"id NOT BETWEEN +40 AND +50", false},
        Row{"id = 1 OR -1 < id", true}, Row{"id = 42 AND -1 <> id", true}, Row{"NOT -42 = id", true},
        Row{"id>-1", true},
        // MATCH: a regular expression over the whole text
        Row{"name MATCH 'square_[0-9]+'", true}, Row{"name MATCH 'square'", false}, Row{"name MATCH '(circle|square)_7'", true},
        Row{"name NOT MATCH 'circle.*'", true}, Row{"letter MATCH '[A-Z]'", true}, Row{"wide MATCH '.+ber'", true},
        Row{"reading.label match 'h.t'", true}, Row{"NOT reading.label MATCH 'x'", true}, Row{"opt = 1 OR name MATCH %3", true},
        // parameters
        Row{"id = %0", true}, Row{"name LIKE %1", true}, Row{"color = %2", true},
        // nested members, sequence and array indices, union members
        Row{"pos.x = 1.5 AND pos.y < 0", true}, Row{"values[2] = 7", true}, Row{"values[0] = 6", false},
        Row{"route[1].y = 9", true}, Row{"grid[1][2] = 12", true}, Row{"grid[0][0] = 0", true},
        Row{"reading.label = 'hot'", true},
        // a member without a value is unknown: neither the comparison nor its negation selects
        Row{"values[3] = 0", false}, Row{"NOT values[3] = 0", false}, Row{"route[3].x = 0", false},
        Row{"reading.celsius > 0", false}, Row{"NOT reading.celsius > 0", false}, Row{"opt = 0", false},
        Row{"opt = 0 OR id = 42", true}));

// The same filter must work on serialized bytes, and the wide-character size given to the encoder
// and to EvaluateSerialized must agree, for 2 and for 4.
TEST(SqlFilter, EvaluatesOnSerializedSamplesInBothWideCharacterSizes)
{
    const auto type = SampleType();
    const SqlFilter filter(type, "wide = '\xc3\xbc" "ber' AND route[1].y = 9");
    for (std::uint8_t size : {2, 4}) {
        const auto bytes = ToCdrBuffer(Sample(type), Encoding{CdrVersion::XCDR2, true}, CdrOptions{size});
        EXPECT_TRUE(EvaluateSerialized(filter, bytes, size));
    }
    const SqlFilter other(type, "id = 41");
    // The default encoding still decodes, and a false expression stays false on the serialized
    // path.
    EXPECT_FALSE(EvaluateSerialized(other, ToCdrBuffer(Sample(type), Encoding{}), 2));
}

// SelectsAll holds only when the expression folds to true without reading the sample, as an OR
// with the constant 1=1 does.
TEST(SqlFilter, SelectsAllOnlyForConstantTruth)
{
    const auto type = SampleType();
    EXPECT_TRUE(SqlFilter(type, "").SelectsAll());
    EXPECT_TRUE(SqlFilter(type, "1=1").SelectsAll());
    EXPECT_TRUE(SqlFilter(type, "1=1 OR id = 3").SelectsAll());
    EXPECT_FALSE(SqlFilter(type, "id = 3").SelectsAll());
    EXPECT_FALSE(SqlFilter(type, "1=0").SelectsAll());
}

// Each refusal must throw SqlFilterError with this exact text; positions are 1-based, so "id >"
// ends at position 5, one past its four characters.
TEST(SqlFilter, InvalidExpressionsGiveAClearError)
{
    const auto type = SampleType();
    struct Bad {
        const char* expression;
        const char* message;
    };
    for (const auto& bad : {
             Bad{"id >", "invalid filter expression \"id >\": operand expected at the end at position 5"},
             Bad{"id = 1 AND", "invalid filter expression \"id = 1 AND\": operand expected at the end at position 11"},
             Bad{"nosuch = 1", "invalid filter expression \"nosuch = 1\": unknown member 'nosuch' at position 1"},
             Bad{"pos.z = 1", "invalid filter expression \"pos.z = 1\": unknown member 'pos.z' at position 5"},
             Bad{"name = 3", "invalid filter expression \"name = 3\": 'name' and '3' cannot be compared at position 1"},
             Bad{"color = PURPLE", "invalid filter expression \"color = PURPLE\": 'PURPLE' is no enumerator of Color at position 1"},
             Bad{"pos = 1", "invalid filter expression \"pos = 1\": member 'pos' is a structure, not a value that can be compared at position 1"},
             Bad{"id = %3", "invalid filter expression \"id = %3\": parameter %3 has no value (0 given) at position 6"},
             Bad{"values[x] = 1", "invalid filter expression \"values[x] = 1\": invalid index 'x' for 'values' at position 8"},
             Bad{"grid[1] = 1", "invalid filter expression \"grid[1] = 1\": 'grid[1]' needs 2 indices at position 9"},
             Bad{"name = 'open", "invalid filter expression \"name = 'open\": unterminated string at position 8"},
             Bad{"(id = 1", "invalid filter expression \"(id = 1\": ')' expected at position 8"},
             Bad{"id = 1 id = 2", "invalid filter expression \"id = 1 id = 2\": unexpected 'id' at position 8"},
             Bad{"id LIKE 'x'", "invalid filter expression \"id LIKE 'x'\": LIKE needs text operands, not 'id' at position 1"},
             Bad{"id = 1 ; DROP", "invalid filter expression \"id = 1 ; DROP\": unexpected character ';' at position 8"},
             Bad{"id-1 = 41", "invalid filter expression \"id-1 = 41\": unexpected character '-' at position 3"},
             Bad{"id MATCH 'x'", "invalid filter expression \"id MATCH 'x'\": MATCH needs a text operand, not 'id' at position 1"},
             Bad{"name MATCH name", "invalid filter expression \"name MATCH name\": MATCH needs a text pattern, not 'name' at position 12"},
             Bad{"name NOT = 'x'", "invalid filter expression \"name NOT = 'x'\": BETWEEN, LIKE or MATCH expected after NOT at position 10"},
         }) {
        // Names the failing expression in gtest output.
        SCOPED_TRACE(bad.expression);
        try {
            // Construction alone must throw, so reaching the next line means the expression was
            // wrongly accepted.
            SqlFilter filter(type, bad.expression);
            ADD_FAILURE() << "accepted";
        } catch (const SqlFilterError& e) {
            EXPECT_STREQ(e.what(), bad.message);
        }
    }
}

// The engine's own wording sits in the middle of the message, so only its start and end are
// checked; position 12 is the first character after the 11 characters of "name MATCH ".
TEST(SqlFilter, AnInvalidMatchPatternIsRefusedWithItsPosition)
{
    const auto type = SampleType();
    // %0 is bound to the pattern "'*x'", so a pattern given as a parameter is also checked when
    // the filter is constructed.
    for (const char* pattern : {"'(open'", "'[z-a]'", "'a{2,1}'", "%0"}) {
        const std::string expression = std::string("name MATCH ") + pattern;
        SCOPED_TRACE(expression);
        try {
            SqlFilter filter(type, expression, {"'*x'"});
            ADD_FAILURE() << "accepted";
        } catch (const SqlFilterError& e) {
            EXPECT_THAT(e.what(), testing::StartsWith("invalid filter expression \"" + expression + "\": invalid MATCH pattern '"));
            EXPECT_THAT(e.what(), testing::EndsWith(") at position 12"));
        }
    }
}

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Nesting is bounded; the deepest accepted expression parses and evaluates, one level more is refused
// with the position of the level that is too deep.
TEST(SqlFilter, NestingBeyondTheLimitIsRefused)
{
    const auto type = SampleType();
    const auto sample = Sample(type);
    // Each case builds exactly n levels that must pass and n+1 levels that must fail.
    const int n = kMaxSqlNesting;
    const std::string tooDeep = "nesting deeper than " + std::to_string(n) + " levels at position ";
    struct Case {
        std::string deepest;
        std::string refused;
        std::size_t position;  // of the level too deep
        bool selected;
    };
    // The reported position is where level n+1 starts: after n single-character parentheses it is
    // n+1; after n copies of the four-character "NOT " it is 4n+1; after n/2 five-character "NOT
    // (" units it is 5*(n/2)+1.
    for (const auto& c : {
             Case{Repeat("(", n) + "id = 42" + Repeat(")", n), Repeat("(", n + 1) + "id = 42" + Repeat(")", n + 1),
                  static_cast<std::size_t>(n + 1), true},
             Case{Repeat("NOT ", n) + "id = 42", Repeat("NOT ", n + 1) + "id = 42", static_cast<std::size_t>(4 * n + 1), true},
             Case{Repeat("NOT (", n / 2) + "id = 42" + Repeat(")", n / 2), Repeat("NOT (", n / 2) + "(id = 42)" + Repeat(")", n / 2),
                  static_cast<std::size_t>(5 * (n / 2) + 1), true},
         }) {
        // The deepest accepted form must also evaluate correctly, not just parse.
        EXPECT_EQ(SqlFilter(type, c.deepest).Evaluate(sample), c.selected);
        try {
            SqlFilter filter(type, c.refused);
            ADD_FAILURE() << "accepted " << c.refused.size() << " characters";
        } catch (const SqlFilterError& e) {
            EXPECT_THAT(e.what(), testing::EndsWith(tooDeep + std::to_string(c.position)));
        }
    }
}

// Chains far longer than a stack could recurse through parse, evaluate and are freed.
TEST(SqlFilter, LongAndOrChainsEvaluateWithoutDeepRecursion)
{
    const auto type = SampleType();
    const auto sample = Sample(type);
    // A hundred thousand terms, far more than one recursion level per term would allow.
    const int terms = 100000;
    const std::string ands = "id = 42" + Repeat(" AND name LIKE 's%'", terms);
    EXPECT_TRUE(SqlFilter(type, ands).Evaluate(sample));
    EXPECT_FALSE(SqlFilter(type, ands + " AND id = 1").Evaluate(sample));
    EXPECT_TRUE(SqlFilter(type, Repeat("id = 1 OR ", terms) + "id = 42").Evaluate(sample));
    // unknown in the last operand: not selected
    EXPECT_FALSE(SqlFilter(type, Repeat("id = 1 AND flag = TRUE OR ", terms / 4) + "values[3] = 0").Evaluate(sample));
    // A chain built only of constants still folds to always true.
    EXPECT_TRUE(SqlFilter(type, Repeat("1 = 1 AND ", terms) + "1 = 1").SelectsAll());
}

}  // namespace
}  // namespace mw
