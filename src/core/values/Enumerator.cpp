/*
 * Two enumerators are equal only when both their value and their name match.
 */
#include "Velorin/Enumerator.h"

namespace Velorin {

bool Enumerator::operator==(const Enumerator& other) const {
    return value == other.value && name == other.name;
}

}  // namespace Velorin
