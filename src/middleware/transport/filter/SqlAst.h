#pragma once

// The bound form of a filter expression: operands resolved against the type, constants folded.

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "middleware/data/DynamicData.h"

namespace mw {

struct SqlValue {
    enum class Kind { NONE, INT, UINT, FLOAT, STRING, BOOL };
    Kind kind = Kind::NONE;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string s;
    bool b = false;
};

// What an operand can be compared with.
enum class SqlCategory { NUMBER, STRING, BOOL, ENUM, SYMBOL };

struct SqlPathStep {
    std::string name;        // member name, or empty for an element
    std::uint32_t index = 0; // element position (row-major over all dimensions of an array)
};

struct SqlOperand {
    bool isField = false;
    std::vector<SqlPathStep> path;
    SqlValue constant;
    SqlCategory category = SqlCategory::NUMBER;
    const DynamicType* enumType = nullptr;   // ENUM fields
    std::string text;                        // as written, for messages and SYMBOL operands

    SqlValue Read(const DynamicData& sample) const;
};

enum class SqlOp { EQ, NE, LT, LE, GT, GE };

enum class Tri { FALSE, TRUE, UNKNOWN };

class SqlPattern;

struct SqlNode {
    enum class Kind { CONSTANT, COMPARE, BETWEEN, LIKE, MATCH, AND, OR, NOT };
    Kind kind = Kind::CONSTANT;
    Tri constant = Tri::TRUE;
    SqlOp op = SqlOp::EQ;
    bool negated = false;
    std::vector<SqlOperand> operands;
    // AND and OR: every operand of a chain, so that a long chain is neither evaluated nor destroyed
    // by recursion as deep as the chain. NOT: its one operand.
    std::vector<std::unique_ptr<SqlNode>> children;
    // MATCH: the compiled pattern (the second operand's text).
    std::shared_ptr<const SqlPattern> pattern;

    Tri Evaluate(const DynamicData& sample) const;
};

// Ordering of two values of comparable categories; unordered when either has no value or is NaN.
std::partial_ordering CompareValues(const SqlValue& a, const SqlValue& b);
Tri ApplyOp(SqlOp op, std::partial_ordering order);
// SQL LIKE: % any run of characters, _ exactly one character (UTF-8 aware).
bool LikeMatch(std::string_view text, std::string_view pattern);

}  // namespace mw
