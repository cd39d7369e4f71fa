#include "middleware/transport/filter/SqlPattern.h"

#include <stdexcept>

namespace mw {

SqlPattern::SqlPattern(const std::string& pattern)
{
    try {
        regex_.assign(pattern, boost::regex_constants::extended);
    } catch (const boost::regex_error& e) {
        throw std::invalid_argument(e.what());
    }
}

Tri SqlPattern::Match(std::string_view text) const
{
    try {
        return boost::regex_match(text.begin(), text.end(), regex_) ? Tri::TRUE : Tri::FALSE;
    } catch (const std::runtime_error&) {
        // The matcher gave up (its complexity or memory bound): the sample's text decides nothing.
        return Tri::UNKNOWN;
    }
}

}  // namespace mw
