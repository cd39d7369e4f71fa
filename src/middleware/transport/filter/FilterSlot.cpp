/*
 * Decides whether one serialized sample passes the slot's current filter, decoding the sample only
 * when that filter selects a subset.
 */
#include "middleware/transport/filter/FilterSlot.h"

#include "core/log/EngineLog.h"
#include "middleware/transport/filter/SqlSampleDecoder.h"

namespace mw {

bool FilterSlot::Accepts(std::span<const std::uint8_t> serialized, std::uint8_t wideCharSize) const
{
    const auto filter = Current();
    if (!filter || filter->SelectsAll()) return true;
    try {
        return EvaluateSerialized(*filter, serialized, wideCharSize);
    } catch (const std::exception& e) {
        VT_LOG(Velorin::debug, "FilterSlot::Accepts on " + filter->Type()->Name() + ": " + e.what());
        // A decoding failure is logged at debug level and the sample passes.
        return true;
    }
}

}  // namespace mw
