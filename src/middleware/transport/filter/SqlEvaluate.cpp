/*
 * Evaluates a compiled filter tree against one decoded sample using three-valued logic (TRUE,
 * FALSE, UNKNOWN). SqlOperand::Read either returns a literal or walks the operand's member path
 * through the DynamicData and converts the leaf into an SqlValue. CompareValues orders two such
 * values and ApplyOp turns that ordering into a Tri. SqlNode::Evaluate combines these per node
 * kind, and a predicate whose operand cannot be read as the needed kind yields UNKNOWN. The parser
 * also calls Evaluate on predicates that hold only constants, to fold them before any sample
 * exists.
 */
#include <cmath>

#include "middleware/transport/filter/SqlAst.h"
#include "middleware/transport/filter/SqlPattern.h"

namespace mw {

namespace {

SqlValue Int(std::int64_t v)
{
    SqlValue r;
    r.kind = SqlValue::Kind::INT;
    r.i = v;
    return r;
}

SqlValue UInt(std::uint64_t v)
{
    SqlValue r;
    r.kind = SqlValue::Kind::UINT;
    r.u = v;
    return r;
}

SqlValue Float(double v)
{
    SqlValue r;
    r.kind = SqlValue::Kind::FLOAT;
    r.f = v;
    return r;
}

SqlValue Text(std::string v)
{
    SqlValue r;
    r.kind = SqlValue::Kind::STRING;
    r.s = std::move(v);
    return r;
}

// Converts UTF-16 code units to UTF-8. A high surrogate followed by a low one is combined: D83D
// DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes. Any unpaired
// surrogate becomes U+FFFD.
std::string Utf8(std::u16string_view units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Maps the member's type kind to a value kind. Signed integers and enumerations become INT, and
// unsigned integers and BYTE become UINT. Every float becomes a double, so FLOAT128 is narrowed.
// Characters and strings become UTF-8 text, and any other kind gives a default SqlValue.
SqlValue Leaf(const DynamicData& node, const MemberRef& ref)
{
    switch (node.MemberKind(ref)) {
    case TypeKind::BOOLEAN: {
        SqlValue r;
        r.kind = SqlValue::Kind::BOOL;
        r.b = node.GetBoolean(ref);
        return r;
    }
    case TypeKind::BYTE: return UInt(node.GetByte(ref));
    case TypeKind::INT16: return Int(node.GetInt16(ref));
    case TypeKind::UINT16: return UInt(node.GetUInt16(ref));
    case TypeKind::INT32: return Int(node.GetInt32(ref));
    case TypeKind::UINT32: return UInt(node.GetUInt32(ref));
    case TypeKind::INT64: return Int(node.GetInt64(ref));
    case TypeKind::UINT64: return UInt(node.GetUInt64(ref));
    case TypeKind::FLOAT32: return Float(node.GetFloat32(ref));
    case TypeKind::FLOAT64: return Float(node.GetFloat64(ref));
    case TypeKind::FLOAT128: return Float(static_cast<double>(node.GetFloat128(ref)));
    case TypeKind::CHAR8: return Text(std::string(1, node.GetChar8(ref)));
    case TypeKind::CHAR16: return Text(Utf8(std::u16string(1, node.GetChar16(ref))));
    case TypeKind::ENUMERATION: return Int(node.GetEnum(ref));
    case TypeKind::STRING: return Text(std::string(node.GetStringView(ref)));
    case TypeKind::WSTRING: return Text(Utf8(node.GetWStringView(ref)));
    default: return {};
    }
}

// Element steps made by the parser carry an empty name and the flattened element index; they are
// addressed by position index + 1.
MemberRef RefOf(const SqlPathStep& step)
{
    if (step.name.empty()) return AtPosition(step.index + 1);
    return MemberRef(std::string_view(step.name));
}

// CompareValues calls this only when a FLOAT is involved, so the default branch serves FLOAT
// values; BOOL counts as 1 or 0.
long double AsFloat(const SqlValue& v)
{
    switch (v.kind) {
    case SqlValue::Kind::INT: return static_cast<long double>(v.i);
    case SqlValue::Kind::UINT: return static_cast<long double>(v.u);
    case SqlValue::Kind::BOOL: return v.b ? 1 : 0;
    default: return v.f;
    }
}

bool IsNumeric(const SqlValue& v)
{
    return v.kind == SqlValue::Kind::INT || v.kind == SqlValue::Kind::UINT || v.kind == SqlValue::Kind::FLOAT ||
           v.kind == SqlValue::Kind::BOOL;
}

// Integers compare exactly, whatever their signedness.
std::strong_ordering CompareIntegers(const SqlValue& a, const SqlValue& b)
{
    // Negative INT values are ordered before everything else, so signed and unsigned are never
    // mixed in one conversion. INT -1 against UINT 18446744073709551615 is less, whereas
    // converting -1 to uint64 would make it the largest.
    const bool aNeg = a.kind == SqlValue::Kind::INT && a.i < 0;
    const bool bNeg = b.kind == SqlValue::Kind::INT && b.i < 0;
    if (aNeg && bNeg) return a.i <=> b.i;
    if (aNeg) return std::strong_ordering::less;
    if (bNeg) return std::strong_ordering::greater;
    auto mag = [](const SqlValue& v) {
        if (v.kind == SqlValue::Kind::BOOL) return static_cast<std::uint64_t>(v.b);
        return v.kind == SqlValue::Kind::INT ? static_cast<std::uint64_t>(v.i) : v.u;
    };
    return mag(a) <=> mag(b);
}

// FALSE absorbs in And and TRUE in Or, and otherwise UNKNOWN wins. So UNKNOWN AND TRUE is UNKNOWN,
// but UNKNOWN AND FALSE is FALSE.
Tri Not(Tri t)
{
    if (t == Tri::UNKNOWN) return t;
    return t == Tri::TRUE ? Tri::FALSE : Tri::TRUE;
}

Tri And(Tri a, Tri b)
{
    if (a == Tri::FALSE || b == Tri::FALSE) return Tri::FALSE;
    if (a == Tri::UNKNOWN || b == Tri::UNKNOWN) return Tri::UNKNOWN;
    return Tri::TRUE;
}

Tri Or(Tri a, Tri b)
{
    if (a == Tri::TRUE || b == Tri::TRUE) return Tri::TRUE;
    if (a == Tri::UNKNOWN || b == Tri::UNKNOWN) return Tri::UNKNOWN;
    return Tri::FALSE;
}

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes).
std::size_t CharLength(unsigned char c)
{
    // Lead bytes 0xF0 to 0xF7 start four bytes, 0xE0 to 0xEF three, and 0xC0 to 0xDF two;
    // continuation bytes and 0xF8 and above count as one.
    if (c >= 0xF0 && c < 0xF8) return 4;
    if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

}  // namespace

// A field operand always has at least one path step. Each step before the last must lead to a
// nested value. A step that MemberExists reports as absent in this sample ends the read with a
// default SqlValue.
SqlValue SqlOperand::Read(const DynamicData& sample) const
{
    if (!isField) return constant;
    const DynamicData* node = &sample;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const auto ref = RefOf(path[i]);
        if (!node->MemberExists(ref)) return {};
        node = &node->Value(ref);
    }
    const auto ref = RefOf(path.back());
    if (!node->MemberExists(ref)) return {};
    return Leaf(*node, ref);
}

// Two strings compare byte by byte, and a string against any non-string is unordered. Integers
// compare exactly; a float on either side converts both to long double, and a NaN makes the result
// unordered.
std::partial_ordering CompareValues(const SqlValue& a, const SqlValue& b)
{
    if (a.kind == SqlValue::Kind::NONE || b.kind == SqlValue::Kind::NONE) return std::partial_ordering::unordered;
    if (a.kind == SqlValue::Kind::STRING && b.kind == SqlValue::Kind::STRING) return a.s <=> b.s;
    if (!IsNumeric(a) || !IsNumeric(b)) return std::partial_ordering::unordered;
    if (a.kind == SqlValue::Kind::FLOAT || b.kind == SqlValue::Kind::FLOAT) return AsFloat(a) <=> AsFloat(b);
    return CompareIntegers(a, b);
}

Tri ApplyOp(SqlOp op, std::partial_ordering order)
{
    // Unordered satisfies only NE. With x a NaN, x <> 1 is TRUE while x = 1 and x < 1 are FALSE.
    if (order == std::partial_ordering::unordered) return op == SqlOp::NE ? Tri::TRUE : Tri::FALSE;
    bool r = false;
    switch (op) {
    case SqlOp::EQ: r = order == 0; break;
    case SqlOp::NE: r = order != 0; break;
    case SqlOp::LT: r = order < 0; break;
    case SqlOp::LE: r = order <= 0; break;
    case SqlOp::GT: r = order > 0; break;
    case SqlOp::GE: r = order >= 0; break;
    }
    return r ? Tri::TRUE : Tri::FALSE;
}

// % matches any run of bytes and _ matches exactly one UTF-8 character; every other pattern byte
// must equal the text byte, and there is no escape character. Trace for text abc with pattern a%c:
// a matches, then % records starP 2 and starT 1. c fails against b, so the backtrack retries from
// t 2, where c matches, and the pattern ends together with the text.
bool LikeMatch(std::string_view text, std::string_view pattern)
{
    // Iterative match with backtracking to the last %.
    std::size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            starP = ++p;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == '_') {
            ++p;
            t += CharLength(static_cast<unsigned char>(text[t]));
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP;
            // Each backtrack lets the last % swallow one more character of text.
            starT += CharLength(static_cast<unsigned char>(text[starT]));
            t = starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '%') ++p;
    return p == pattern.size();
}

Tri SqlNode::Evaluate(const DynamicData& sample) const
{
    switch (kind) {
    case Kind::CONSTANT: return constant;
    case Kind::AND: {
        Tri all = Tri::TRUE;
        for (const auto& child : children) {
            all = And(all, child->Evaluate(sample));
            // Stops at the first FALSE, so later children are not evaluated.
            if (all == Tri::FALSE) break;
        }
        return all;
    }
    case Kind::OR: {
        Tri any = Tri::FALSE;
        for (const auto& child : children) {
            any = Or(any, child->Evaluate(sample));
            if (any == Tri::TRUE) break;
        }
        return any;
    }
    case Kind::NOT: return Not(children.front()->Evaluate(sample));
    case Kind::COMPARE: {
        const auto a = operands[0].Read(sample);
        const auto b = operands[1].Read(sample);
        // A member missing from the sample makes the comparison UNKNOWN rather than FALSE. NOT
        // over it stays UNKNOWN, and SqlFilter::Evaluate rejects the sample either way.
        if (a.kind == SqlValue::Kind::NONE || b.kind == SqlValue::Kind::NONE) return Tri::UNKNOWN;
        return ApplyOp(op, CompareValues(a, b));
    }
    case Kind::BETWEEN: {
        const auto v = operands[0].Read(sample);
        const auto lo = operands[1].Read(sample);
        const auto hi = operands[2].Read(sample);
        if (v.kind == SqlValue::Kind::NONE || lo.kind == SqlValue::Kind::NONE || hi.kind == SqlValue::Kind::NONE)
            return Tri::UNKNOWN;
        // Both bounds are inclusive: 5 BETWEEN 1 AND 5 is TRUE. Neither ApplyOp result can be
        // UNKNOWN, so NOT BETWEEN is a plain inversion.
        const Tri in = And(ApplyOp(SqlOp::GE, CompareValues(v, lo)), ApplyOp(SqlOp::LE, CompareValues(v, hi)));
        return negated ? Not(in) : in;
    }
    case Kind::LIKE: {
        const auto v = operands[0].Read(sample);
        const auto likePattern = operands[1].Read(sample);
        // A value that is not a string, including a missing member, is UNKNOWN; otherwise NOT LIKE
        // just inverts the match.
        if (v.kind != SqlValue::Kind::STRING || likePattern.kind != SqlValue::Kind::STRING) return Tri::UNKNOWN;
        const bool match = LikeMatch(v.s, likePattern.s);
        return (match != negated) ? Tri::TRUE : Tri::FALSE;
    }
    case Kind::MATCH: {
        const auto v = operands[0].Read(sample);
        if (v.kind != SqlValue::Kind::STRING) return Tri::UNKNOWN;
        // The pattern was compiled once by the parser. Its Match may itself give UNKNOWN, which
        // Not keeps.
        const Tri match = pattern->Match(v.s);
        return negated ? Not(match) : match;
    }
    }
    // Reached only for a kind outside those handled above.
    return Tri::UNKNOWN;
}

}  // namespace mw
