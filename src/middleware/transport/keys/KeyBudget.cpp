/*
 * Charge reserves bytes with a compare-and-swap retry loop, so concurrent charges never together
 * pass the limit; the warning is logged once per budget.
 */
#include "middleware/transport/keys/KeyBudget.h"

#include <string>

#include "core/log/EngineLog.h"

namespace mw {

bool KeyBudget::Charge(std::size_t bytes)
{
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
        // Written as a subtraction so that used plus bytes cannot overflow.
        if (bytes > limit_ || used > limit_ - bytes) {
            if (!warned_.exchange(true))
                VT_LOG(Velorin::warning, "Keys of remote instances reached their bound of " + std::to_string(limit_) +
                                             " bytes: further keys are not kept until earlier ones are released");
            return false;
        }
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

}  // namespace mw
