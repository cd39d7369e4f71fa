// Field-map indexes checked against the writer's type before the map becomes a document: a bound, a
// dimension or a gap refuses the map whatever the index, so nothing is allocated for it.

#include <gmock/gmock.h>

#include "InjectionTestSupport.h"
#include "active/injection/FieldMapIndexes.h"

namespace {

struct Case {
    std::map<std::string, std::string> fields;
    std::string expected;  // "" when the map passes
};

const Case kCases[] = {
    // Bounded sequences: the bound, whatever the index.
    {{{"SampleData.points[0].x", "1"}, {"SampleData.points[16777215].x", "2"}},
     "Field 'SampleData.points[16777215]' is beyond the maximum size 4 of sequence 'SampleData.points'"},
    {{{"SampleData.samples[3]", "1"}}, "Field 'SampleData.samples[3]' is beyond the maximum size 3 of sequence 'SampleData.samples'"},
    {{{"SampleData.samples[99999999999999]", "1"}},
     "Field 'SampleData.samples[99999999999999]' is beyond the maximum size 3 of sequence 'SampleData.samples'"},
    // A sequence inside a sequence element has its own bound and its own path.
    {{{"SampleData.rows[0][0]", "1"}, {"SampleData.rows[0][3]", "1"}},
     "Field 'SampleData.rows[0][3]' is beyond the maximum size 3 of sequence 'SampleData.rows[0]'"},
    // Arrays: row-major with one index, or one index per dimension.
    {{{"SampleData.grid[6]", "1"}}, "Field 'SampleData.grid[6]' is beyond the 6 elements of array 'SampleData.grid'"},
    {{{"SampleData.grid[0][3]", "1"}},
     "Field 'SampleData.grid[0][3]' is beyond the size 3 of dimension 2 of array 'SampleData.grid'"},
    {{{"SampleData.grid[2][0]", "1"}},
     "Field 'SampleData.grid[2]' is beyond the size 2 of dimension 1 of array 'SampleData.grid'"},
    {{{"SampleData.shapes[2].radius", "1"}}, "Field 'SampleData.shapes[2]' is beyond the 2 elements of array 'SampleData.shapes'"},
    // Unbounded sequences: an index beyond the entries given leaves a gap, refused as a missing element.
    {{{"SampleData.u8s[0]", "1"}, {"SampleData.u8s[16777215]", "2"}}, "Value of field 'SampleData.u8s[1] cannot be null"},
    {{{"SampleData.colors[1]", "0"}}, "Value of field 'SampleData.colors[0] cannot be null"},
    {{{"SampleData.points[0].x", "1"}, {"SampleData.points[0].y", "1"}, {"SampleData.points[2].x", "1"}},
     "Value of field 'SampleData.points[1] cannot be null"},
    {{{"SampleData.grid[0][0]", "1"}, {"SampleData.grid[0][2]", "1"}}, "Value of field 'SampleData.grid[0][1] cannot be null"},
    // Dense maps pass: they allocate no more than they hold, and injection refuses an element beyond
    // the bound with its own text. So do keys the type does not have (injection reports those).
    {{{"SampleData.samples[0]", "1"}, {"SampleData.samples[1]", "2"}, {"SampleData.samples[2]", "3"},
      {"SampleData.samples[3]", "4"}}, ""},
    {{{"SampleData.u8s[0]", "1"}, {"SampleData.u8s[1]", "2"}, {"SampleData.u8s[2]", "3"}}, ""},
    {{{"SampleData.points[1].x", "1"}, {"SampleData.points[0].y", "1"}, {"SampleData.points[1].y", "1"}}, ""},
    {{{"SampleData.grid[0][0]", "1"}, {"SampleData.grid[1][2]", "1"}, {"SampleData.grid[1][0]", "1"},
      {"SampleData.grid[0][1]", "1"}, {"SampleData.grid[0][2]", "1"}, {"SampleData.grid[1][1]", "1"}}, ""},
    {{{"SampleData.nothing[99999999]", "1"}, {"Other.points[99999999]", "1"}, {"SampleData.i32[5]", "1"},
      {"SampleData.points[01]", "1"}}, ""},
};

TEST(FieldMapIndexes, BoundsDimensionsAndGapsAreRefusedWithTheFieldPath) {
    const Injection injection;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fields.rbegin()->first);
        std::string failure;
        try {
            injection::CheckFieldMapIndexes(c.fields, *injection.processor->dynamicType);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.expected);
    }
}

// What the check passes, the injection fills: the check refuses nothing the injector would store.
TEST(FieldMapIndexes, AMapThatPassesIsInjectedAsGiven) {
    const Injection injection;
    const std::map<std::string, std::string> fields = {
        {"SampleData.points[0].x", "1.5"}, {"SampleData.points[3].y", "2"}, {"SampleData.points[1].x", "3"},
        {"SampleData.points[2].x", "4"}, {"SampleData.rows[0][2]", "7"}, {"SampleData.rows[0][0]", "5"},
        {"SampleData.rows[0][1]", "6"}, {"SampleData.u8s[0]", "9"}};
    injection::CheckFieldMapIndexes(fields, *injection.processor->dynamicType);
    const mw::DynamicData sample = injection.FillMap(fields);
    const mw::DynamicData points = sample.Copy("points");
    EXPECT_EQ(points.Length(), 4u);
    EXPECT_EQ(points.Copy(mw::AtPosition(4)).GetFloat64("y"), 2.0);
    EXPECT_EQ(sample.Copy("rows").Copy(mw::AtPosition(1)).GetInt16(mw::AtPosition(3)), 7);
}

}  // namespace
