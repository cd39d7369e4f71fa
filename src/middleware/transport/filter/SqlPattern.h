#pragma once

// The pattern of the MATCH operator: a POSIX extended regular expression that must match the whole
// text. Matching runs without recursion; a match too complex to decide is unknown.

#include <string>
#include <string_view>

#include <boost/regex.hpp>

#include "middleware/transport/filter/SqlAst.h"

namespace mw {

class SqlPattern {
public:
    // Throws std::invalid_argument naming what is wrong with the pattern.
    explicit SqlPattern(const std::string& pattern);
    Tri Match(std::string_view text) const;

private:
    boost::regex regex_;
};

}  // namespace mw
