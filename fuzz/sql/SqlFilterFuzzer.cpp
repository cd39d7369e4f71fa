// A filter expression bound to a few of the recordings' types and evaluated on their default sample.
// SqlFilterError is the expected refusal; anything else escaping, a crash or a sanitizer report is a
// finding.

#include <vector>

#include "FuzzSupport.h"
#include "middleware/transport/filter/SqlFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> parameters{"5", "'abc'", "-2.5", "ACTIVE"};
    static const char* const kTypes[] = {"Rich::Primitives", "Rich::Composite", "Rich::UnionHolder",
                                         "Rich::MutableRecord"};
    const auto expression = vt_fuzz::AsText(data, size);
    for (const char* name : kTypes) {
        const auto type = vt_fuzz::FixtureTypes().Find(name);
        try {
            const mw::SqlFilter filter(type, expression, parameters);
            (void)filter.Evaluate(mw::DynamicData(type));
        } catch (const mw::SqlFilterError&) {
        }
    }
    return 0;
}
