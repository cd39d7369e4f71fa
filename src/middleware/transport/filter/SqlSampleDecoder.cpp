/*
 * The sample is decoded as the filter's own type, so the layout decoded is always the one the
 * filter was bound to.
 */
#include "middleware/transport/filter/SqlSampleDecoder.h"

#include "middleware/cdr/Cdr.h"

namespace mw {

bool EvaluateSerialized(const SqlFilter& filter, std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize)
{
    return filter.Evaluate(FromCdrBuffer(filter.Type(), serialized, CdrOptions{wideCharSize}));
}

}  // namespace mw
