#pragma once

// Content filters in the DDS-SQL filter grammar of the OMG DDS standard, evaluated on samples of our
// dynamic types: comparisons (= <> != < <= > >=), AND, OR, NOT, parentheses, BETWEEN, LIKE (% and _),
// MATCH (a POSIX extended regular expression, given as a text or parameter, matching the whole text),
// parameters %0..%99, nested member paths with sequence and array indices, enumerations by enumerator
// name or value, TRUE and FALSE. Either side of a comparison may be a member or a value, so "1=1" is
// a valid expression; the empty expression selects everything.
//
// A comparison whose member has no value in a sample (an unset optional member, an unselected union
// member, an index past a sequence's end) is unknown; unknown is combined as in SQL (NOT unknown is
// unknown) and a sample is selected only when the whole expression is true.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "middleware/data/DynamicData.h"
#include "middleware/types/DynamicType.h"

namespace mw {

class SqlFilterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parentheses and NOTs nested deeper than this are refused, so that neither parsing nor evaluating an
// expression can exhaust the stack. AND and OR chains of any length are flat.
inline constexpr int kMaxSqlNesting = 100;

struct SqlNode;

class SqlFilter {
public:
    // Parses the expression and binds it to the type. Throws SqlFilterError for a syntax error, an
    // unknown member, a missing parameter or operands that cannot be compared.
    SqlFilter(DynamicTypePtr type, std::string_view expression, const std::vector<std::string>& parameters = {});
    ~SqlFilter();
    SqlFilter(SqlFilter&&) noexcept;
    SqlFilter& operator=(SqlFilter&&) noexcept;

    const std::string& Expression() const { return expression_; }
    const DynamicTypePtr& Type() const { return type_; }
    // True when every sample is selected (empty expression, or one that is constantly true).
    bool SelectsAll() const;
    bool Evaluate(const DynamicData& sample) const;

private:
    DynamicTypePtr type_;
    std::string expression_;
    std::unique_ptr<SqlNode> root_;
};

}  // namespace mw
