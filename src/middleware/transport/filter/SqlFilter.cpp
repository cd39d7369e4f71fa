/*
 * Compiles a filter expression into an SqlNode tree that is checked against a resolved structure
 * or union type. Lexer turns the whole text into tokens ending with an END token, and decides from
 * the token before a sign whether that sign belongs to a number. Parser then descends through OR,
 * AND, NOT and parentheses to predicates. On the way it resolves member paths into steps,
 * substitutes %n parameters and enumerator names, and checks that both sides of each predicate are
 * comparable. Predicates over constants only are evaluated at once, and AND/OR chains and NOTs
 * collapse around the resulting constants. Every error throws SqlFilterError naming the expression
 * and a 1-based position.
 */
#include "middleware/transport/filter/SqlFilter.h"

#include <cctype>
#include <charconv>
#include <functional>
#include <cmath>
#include <optional>

#include "middleware/transport/filter/SqlAst.h"
#include "middleware/transport/filter/SqlPattern.h"

namespace mw {

namespace {

// position is the 0-based offset of the token's first character. text holds a string without its
// quotes, a parameter's digits without the %, and any other token as written.
struct Token {
    enum class Kind { END, IDENT, NUMBER, STRING, PARAM, OP, LPAREN, RPAREN, LBRACK, RBRACK, DOT };
    Kind kind = Kind::END;
    std::string text;
    std::size_t position = 0;
};

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Case-insensitive: word must be given in upper case, so and, And and AND all match AND.
bool Keyword(const Token& t, std::string_view word)
{
    if (t.kind != Token::Kind::IDENT || t.text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(t.text[i])) != word[i]) return false;
    return true;
}

// A number literal as written: integer (decimal or 0x hexadecimal) or floating point, with its sign.
std::optional<SqlValue> ParseNumber(std::string_view text)
{
    SqlValue v;
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    int base = 10;
    // The 0x prefix counts only with at least one character after it; a bare 0x is read as decimal
    // and then rejected.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
        if (!negative) {
            v.kind = SqlValue::Kind::UINT;
            v.u = magnitude;
            // Positive values that fit int64 become INT, and larger ones up to
            // 18446744073709551615 stay UINT. Beyond that, from_chars reports out of range and the
            // decimal text is read as a float.
            if (magnitude <= 9223372036854775807ULL) {
                v.kind = SqlValue::Kind::INT;
                v.i = static_cast<std::int64_t>(magnitude);
            }
            return v;
        }
        // The negative range reaches one further than the positive. -9223372036854775808 becomes
        // INT64_MIN, which negating an int64 cannot produce, and larger magnitudes fall through to
        // the float parse.
        if (magnitude <= 9223372036854775808ULL) {
            v.kind = SqlValue::Kind::INT;
            v.i = magnitude == 9223372036854775808ULL ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
            return v;
        }
    }
    // Hexadecimal is integer-only. The float parse skips a leading + because std::from_chars
    // accepts - but not +. Text like 1.5 or 1e-3, which stopped the integer parse early, is read
    // here.
    if (base == 16) return std::nullopt;
    double d = 0;
    auto [fend, fec] = std::from_chars(text.data() + (text.front() == '+' ? 1 : 0), text.data() + text.size(), d);
    if (fec != std::errc() || fend != text.data() + text.size()) return std::nullopt;
    v.kind = SqlValue::Kind::FLOAT;
    v.f = d;
    return v;
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // Tokens come out in order, and the vector always ends with an END token positioned at the end
    // of the text. fail must not return: the parser's callback throws, and the string loop depends
    // on that to stop at the end of input.
    std::vector<Token> Run(const std::function<void(const std::string&, std::size_t)>& fail)
    {
        std::vector<Token> tokens;
        while (true) {
            while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
            Token t;
            t.position = pos_;
            if (pos_ >= text_.size()) {
                tokens.push_back(t);
                return tokens;
            }
            const char c = text_[pos_];
            // In x > -5 the - follows an operator, so -5 is one NUMBER. In x -5 it follows a
            // member name; no operator token exists for it, so the lexer reports an unexpected
            // character.
            const bool signedNumber = (c == '-' || c == '+') && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]) &&
                                      !AfterOperand(tokens);
            if (IsIdentStart(c)) {
                t.kind = Token::Kind::IDENT;
                while (pos_ < text_.size() && IsIdentChar(text_[pos_])) t.text += text_[pos_++];
            } else if (IsDigit(c) || signedNumber) {
                t.kind = Token::Kind::NUMBER;
                t.text += text_[pos_++];
                // A number token takes letters, digits, dots and a sign right after e or E. So
                // 0x1F, 1.5e-3 and text like 12ab each become one token, and ParseNumber decides
                // later whether it is valid.
                while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
                                               ((text_[pos_] == '-' || text_[pos_] == '+') &&
                                                (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E'))))
                    t.text += text_[pos_++];
            } else if (c == '\'' || c == '"' || c == '`') {
                t.kind = Token::Kind::STRING;
                // Backquote opens a string that a single quote closes, as in the DDS examples.
                const char close = c == '`' ? '\'' : c;
                ++pos_;
                while (true) {
                    if (pos_ >= text_.size()) fail("unterminated string", t.position);
                    if (text_[pos_] == close) {
                        // A doubled closing quote inside a string stands for one quote, so 'it''s'
                        // yields it's.
                        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == close) {
                            t.text += close;
                            pos_ += 2;
                            continue;
                        }
                        ++pos_;
                        break;
                    }
                    t.text += text_[pos_++];
                }
            } else if (c == '%') {
                t.kind = Token::Kind::PARAM;
                ++pos_;
                while (pos_ < text_.size() && IsDigit(text_[pos_])) t.text += text_[pos_++];
                // Parameter numbers have one or two digits, so %0 to %99 are valid; a lone % or
                // %100 is an error.
                if (t.text.empty() || t.text.size() > 2) fail("a parameter is % followed by 0 to 99", t.position);
            } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '.') {
                t.kind = c == '(' ? Token::Kind::LPAREN
                         : c == ')' ? Token::Kind::RPAREN
                         : c == '[' ? Token::Kind::LBRACK
                         : c == ']' ? Token::Kind::RBRACK
                                    : Token::Kind::DOT;
                t.text = c;
                ++pos_;
            } else if (c == '=' || c == '<' || c == '>' || c == '!') {
                t.kind = Token::Kind::OP;
                t.text = c;
                ++pos_;
                // Two-character operators are <=, >=, <>, != and ==. The lexer accepts ==, but the
                // parser rejects it as an unknown operator.
                if (pos_ < text_.size() && (text_[pos_] == '=' || (c == '<' && text_[pos_] == '>'))) t.text += text_[pos_++];
                if (t.text == "!") fail("unexpected '!'", t.position);
            } else {
                fail(std::string("unexpected character '") + c + "'", t.position);
            }
            tokens.push_back(std::move(t));
        }
    }

private:
    // A sign right after an operand is an operator; after a keyword or an operator it belongs to a number.
    static bool AfterOperand(const std::vector<Token>& tokens)
    {
        if (tokens.empty()) return false;
        const Token& last = tokens.back();
        // TRUE and FALSE are not in the keyword list, so a sign after them is read as an operator.
        if (last.kind == Token::Kind::IDENT)
            return !(Keyword(last, "AND") || Keyword(last, "OR") || Keyword(last, "NOT") || Keyword(last, "BETWEEN") ||
                     Keyword(last, "LIKE") || Keyword(last, "MATCH"));
        const auto k = last.kind;
        return k == Token::Kind::NUMBER || k == Token::Kind::STRING || k == Token::Kind::PARAM ||
               k == Token::Kind::RPAREN || k == Token::Kind::RBRACK;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

class Parser {
public:
    Parser(const DynamicType& type, std::string_view expression, const std::vector<std::string>& parameters)
        : type_(type), expression_(expression), parameters_(parameters)
    {
        // The whole expression is lexed up front, so a lexical error anywhere is reported before
        // any parsing.
        tokens_ = Lexer(expression).Run([this](const std::string& what, std::size_t at) { Fail(what, at); });
    }

    std::unique_ptr<SqlNode> Parse()
    {
        auto node = Or();
        // Anything left after the outermost OR chain, such as a stray ')', is an error.
        if (Peek().kind != Token::Kind::END) Fail("unexpected '" + Peek().text + "'", Peek().position);
        return node;
    }

private:
    [[noreturn]] void Fail(const std::string& what, std::size_t at) const
    {
        // at + 1 turns the 0-based token offset into a 1-based position.
        throw SqlFilterError("invalid filter expression \"" + std::string(expression_) + "\": " + what + " at position " +
                             std::to_string(at + 1));
    }

    const Token& Peek() const { return tokens_[next_]; }
    // Take never moves past the final END token, so parsing at the end keeps seeing END instead of
    // running off the vector.
    const Token& Take() { return tokens_[next_ < tokens_.size() - 1 ? next_++ : next_]; }

    // Parentheses and NOTs each open one level; the guard closes it.
    class Level {
    public:
        Level(Parser& parser, std::size_t at) : parser_(parser)
        {
            // depth_ counts open parentheses and NOTs. The cap bounds the parser's recursion on
            // inputs such as a long run of NOT NOT or deeply nested parentheses.
            if (++parser_.depth_ > kMaxSqlNesting)
                parser_.Fail("nesting deeper than " + std::to_string(kMaxSqlNesting) + " levels", at);
        }
        ~Level() { --parser_.depth_; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        Parser& parser_;
    };

    // One AND or OR chain as a single node: a constant operand decides the chain or drops out of it.
    template <typename Operand>
    std::unique_ptr<SqlNode> Chain(SqlNode::Kind kind, std::string_view keyword, Operand operand)
    {
        // a = 1 AND FALSE AND b = 2 becomes the constant FALSE, though b = 2 is still parsed and
        // checked. TRUE AND a = 1 drops TRUE and returns the comparison itself. TRUE AND TRUE
        // leaves no children and becomes the constant TRUE. A constant UNKNOWN is neither
        // absorbing nor neutral, so it stays a child.
        const Tri absorbing = kind == SqlNode::Kind::AND ? Tri::FALSE : Tri::TRUE;
        const Tri neutral = kind == SqlNode::Kind::AND ? Tri::TRUE : Tri::FALSE;
        auto chain = std::make_unique<SqlNode>();
        chain->kind = kind;
        std::unique_ptr<SqlNode> decided;
        while (true) {
            auto node = operand();
            if (node->kind == SqlNode::Kind::CONSTANT && node->constant == absorbing) {
                if (!decided) decided = std::move(node);
            } else if (node->kind != SqlNode::Kind::CONSTANT || node->constant != neutral) {
                chain->children.push_back(std::move(node));
            }
            if (!Keyword(Peek(), keyword)) break;
            Take();
        }
        if (decided) return decided;
        if (chain->children.size() == 1) return std::move(chain->children.front());
        if (chain->children.empty()) {
            chain->kind = SqlNode::Kind::CONSTANT;
            chain->constant = neutral;
        }
        return chain;
    }

    std::unique_ptr<SqlNode> Or()
    {
        return Chain(SqlNode::Kind::OR, "OR", [this] { return And(); });
    }

    std::unique_ptr<SqlNode> And()
    {
        return Chain(SqlNode::Kind::AND, "AND", [this] { return Not(); });
    }

    std::unique_ptr<SqlNode> Not()
    {
        // NOT NOT x builds one NOT node per keyword. A NOT over a constant is folded, with UNKNOWN
        // staying UNKNOWN.
        if (!Keyword(Peek(), "NOT")) return Primary();
        const Level level(*this, Take().position);
        auto inner = Not();
        auto n = std::make_unique<SqlNode>();
        if (inner->kind == SqlNode::Kind::CONSTANT) {
            n->constant = inner->constant == Tri::UNKNOWN ? Tri::UNKNOWN
                          : inner->constant == Tri::TRUE  ? Tri::FALSE
                                                          : Tri::TRUE;
            return n;
        }
        n->kind = SqlNode::Kind::NOT;
        n->children.push_back(std::move(inner));
        return n;
    }

    std::unique_ptr<SqlNode> Primary()
    {
        // A parenthesised expression is an OR chain of its own and opens a nesting level.
        if (Peek().kind == Token::Kind::LPAREN) {
            const Level level(*this, Take().position);
            auto node = Or();
            if (Peek().kind != Token::Kind::RPAREN) Fail("')' expected", Peek().position);
            Take();
            return node;
        }
        return Predicate();
    }

    std::unique_ptr<SqlNode> Predicate()
    {
        // at is the start of the predicate's first operand, where binding errors are reported.
        const std::size_t at = Peek().position;
        auto n = std::make_unique<SqlNode>();
        n->operands.push_back(Operand());
        bool negated = false;
        if (Keyword(Peek(), "NOT")) {
            Take();
            negated = true;
            // NOT inside a predicate negates only BETWEEN, LIKE or MATCH; a NOT before a whole
            // comparison is handled by Not.
            if (!Keyword(Peek(), "BETWEEN") && !Keyword(Peek(), "LIKE") && !Keyword(Peek(), "MATCH"))
                Fail("BETWEEN, LIKE or MATCH expected after NOT", Peek().position);
        }
        if (Keyword(Peek(), "BETWEEN")) {
            Take();
            n->kind = SqlNode::Kind::BETWEEN;
            n->negated = negated;
            n->operands.push_back(Operand());
            // The AND of BETWEEN is consumed here. In x BETWEEN 1 AND 5 AND y = 2, the first AND
            // closes the range and the second continues the AND chain.
            if (!Keyword(Peek(), "AND")) Fail("AND expected in BETWEEN", Peek().position);
            Take();
            n->operands.push_back(Operand());
            // Each bound is bound against the value separately, so an enumerator name in either
            // bound resolves against the value's enumeration.
            Bind(n->operands[0], n->operands[1], at);
            Bind(n->operands[0], n->operands[2], at);
        } else if (Keyword(Peek(), "LIKE")) {
            Take();
            n->kind = SqlNode::Kind::LIKE;
            n->negated = negated;
            n->operands.push_back(Operand());
            // LIKE does no enumerator binding. Both sides must already be text (a char or string
            // member, or a string literal), and a bare unknown word is reported as an unknown
            // member.
            for (auto& o : n->operands) {
                if (o.category == SqlCategory::SYMBOL) Fail("unknown member '" + o.text + "'", at);
                if (o.category != SqlCategory::STRING) Fail("LIKE needs text operands, not '" + o.text + "'", at);
            }
        } else if (Keyword(Peek(), "MATCH")) {
            Take();
            n->kind = SqlNode::Kind::MATCH;
            n->negated = negated;
            const std::size_t patternAt = Peek().position;
            n->operands.push_back(Operand());
            const SqlOperand& text = n->operands[0];
            const SqlOperand& pattern = n->operands[1];
            if (text.category == SqlCategory::SYMBOL) Fail("unknown member '" + text.text + "'", at);
            if (text.category != SqlCategory::STRING) Fail("MATCH needs a text operand, not '" + text.text + "'", at);
            // The pattern must be a string constant, written inline or given as a parameter, so
            // that it can be compiled once here. SqlPattern's invalid_argument becomes an
            // SqlFilterError at the pattern's position.
            if (pattern.isField || pattern.category != SqlCategory::STRING)
                Fail("MATCH needs a text pattern, not '" + pattern.text + "'", patternAt);
            try {
                n->pattern = std::make_shared<const SqlPattern>(pattern.constant.s);
            } catch (const std::invalid_argument& e) {
                Fail("invalid MATCH pattern '" + pattern.constant.s + "' (" + e.what() + ")", patternAt);
            }
        } else if (Peek().kind == Token::Kind::OP) {
            const auto& t = Take();
            n->kind = SqlNode::Kind::COMPARE;
            // Fail throws, so the comma expression's SqlOp::EQ is never stored; this branch
            // rejects == coming from the lexer.
            n->op = t.text == "="    ? SqlOp::EQ
                    : t.text == "<"  ? SqlOp::LT
                    : t.text == "<=" ? SqlOp::LE
                    : t.text == ">"  ? SqlOp::GT
                    : t.text == ">=" ? SqlOp::GE
                    : (t.text == "<>" || t.text == "!=") ? SqlOp::NE
                                                         : (Fail("unknown operator '" + t.text + "'", t.position), SqlOp::EQ);
            n->operands.push_back(Operand());
            Bind(n->operands[0], n->operands[1], at);
        } else {
            Fail(Peek().kind == Token::Kind::END ? "comparison expected at the end" : "comparison expected", Peek().position);
        }
        Fold(*n);
        return n;
    }

    // A predicate over constants only is decided here.
    static void Fold(SqlNode& n)
    {
        for (const auto& o : n.operands)
            if (o.isField) return;
        // Evaluation needs a sample, but Read never touches it for constant operands, so a
        // placeholder INT32 value is passed. For example, 1 < 2 becomes the constant TRUE, which
        // Chain can then drop from an AND.
        const Tri value = n.Evaluate(DynamicData(DynamicType::Primitive(TypeKind::INT32)));
        n.operands.clear();
        n.kind = SqlNode::Kind::CONSTANT;
        n.constant = value;
    }

    SqlOperand Operand()
    {
        const Token t = Take();
        switch (t.kind) {
        case Token::Kind::IDENT: return Identifier(t);
        case Token::Kind::NUMBER: return Literal(t.text, t.position, false);
        case Token::Kind::STRING: return Literal(t.text, t.position, true);
        case Token::Kind::PARAM: {
            // The lexer guarantees one or two digits, so index is 0 to 99, and it must be below
            // the number of parameters given.
            const auto index = static_cast<std::size_t>(std::stoul(t.text));
            if (index >= parameters_.size())
                Fail("parameter %" + t.text + " has no value (" + std::to_string(parameters_.size()) + " given)", t.position);
            return Parameter(parameters_[index], t.position);
        }
        default: Fail(t.kind == Token::Kind::END ? "operand expected at the end" : "operand expected", t.position);
        }
    }

    // A parameter's text holds a literal: a quoted string, a number, TRUE/FALSE or a bare word.
    SqlOperand Parameter(std::string text, std::size_t at)
    {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        std::size_t lead = 0;
        while (lead < text.size() && std::isspace(static_cast<unsigned char>(text[lead]))) ++lead;
        text.erase(0, lead);
        // A text starting with a quote becomes a string minus its first and last character;
        // doubled quotes inside are not collapsed as the lexer does.
        if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"' || text.front() == '`'))
            return Literal(text.substr(1, text.size() - 2), at, true);
        if (ParseNumber(text)) return Literal(text, at, false);
        Token word;
        word.kind = Token::Kind::IDENT;
        word.text = text;
        // Any other bare word becomes a STRING literal, not a SYMBOL. So a parameter RED still
        // resolves as an enumerator when compared with an enum member, but compared with a number
        // it fails in Bind.
        if (Keyword(word, "TRUE") || Keyword(word, "FALSE")) return Identifier(word);
        return Literal(text, at, true);
    }

    SqlOperand Literal(const std::string& text, std::size_t at, bool isString)
    {
        SqlOperand o;
        o.text = text;
        if (isString) {
            o.category = SqlCategory::STRING;
            o.constant.kind = SqlValue::Kind::STRING;
            o.constant.s = text;
            return o;
        }
        auto v = ParseNumber(text);
        if (!v) Fail("invalid number '" + text + "'", at);
        o.category = SqlCategory::NUMBER;
        o.constant = *v;
        return o;
    }

    SqlOperand Identifier(const Token& first)
    {
        SqlOperand o;
        o.text = first.text;
        if (Keyword(first, "TRUE") || Keyword(first, "FALSE")) {
            o.category = SqlCategory::BOOL;
            o.constant.kind = SqlValue::Kind::BOOL;
            o.constant.b = Keyword(first, "TRUE");
            return o;
        }
        // A word that is no top-level member counts as a member path only if . or [ follows it,
        // and the loop below then rejects it as an unknown member.
        if (!type_.FindMember(first.text) && Peek().kind != Token::Kind::DOT && Peek().kind != Token::Kind::LBRACK) {
            // Not a member: an enumerator name, resolved against the other operand.
            o.category = SqlCategory::SYMBOL;
            o.constant.kind = SqlValue::Kind::STRING;
            o.constant.s = first.text;
            return o;
        }
        o.isField = true;
        const DynamicType* t = &type_;
        std::string name = first.text;
        std::size_t at = first.position;
        while (true) {
            // Each step looks the name up in the current structure or union, and a dot after any
            // other kind fails as an unknown member. pos.x gives the steps pos and x, and o.text
            // grows to pos.x for use in messages.
            const auto* member = (t->Kind() == TypeKind::STRUCTURE || t->Kind() == TypeKind::UNION) ? t->FindMember(name) : nullptr;
            if (!member) Fail("unknown member '" + o.text + "'", at);
            o.path.push_back({name, 0});
            t = ResolveType(member->type.get());
            while (Peek().kind == Token::Kind::LBRACK) Indices(o, t);
            if (Peek().kind != Token::Kind::DOT) break;
            Take();
            const Token& next = Take();
            if (next.kind != Token::Kind::IDENT) Fail("member name expected after '.'", next.position);
            o.text += "." + next.text;
            name = next.text;
            at = next.position;
        }
        Classify(o, *t, first.position);
        return o;
    }

    // One element step: all indices of an array's dimensions (row-major), or one of a sequence.
    void Indices(SqlOperand& o, const DynamicType*& t)
    {
        const std::size_t at = Peek().position;
        if (t->Kind() != TypeKind::ARRAY && t->Kind() != TypeKind::SEQUENCE) Fail("'" + o.text + "' is no collection", at);
        // A sequence counts as a single dimension of size Bound(); an array needs one index per
        // dimension, so a[1] on a two-dimensional array is an error.
        const std::vector<std::uint32_t> dims =
            t->Kind() == TypeKind::ARRAY ? t->Dimensions() : std::vector<std::uint32_t>{t->Bound()};
        std::uint64_t flat = 0;
        for (std::size_t d = 0; d < dims.size(); ++d) {
            if (Peek().kind != Token::Kind::LBRACK) Fail("'" + o.text + "' needs " + std::to_string(dims.size()) + " indices", Peek().position);
            Take();
            const Token& index = Take();
            auto v = index.kind == Token::Kind::NUMBER ? ParseNumber(index.text) : std::nullopt;
            // Only an INT literal from 0 up to the dimension minus one passes, in decimal or hex;
            // parameters are not accepted, and -1 lexes as a number but fails the check.
            if (!v || v->kind != SqlValue::Kind::INT || v->i < 0 || static_cast<std::uint64_t>(v->i) >= dims[d])
                Fail("invalid index '" + index.text + "' for '" + o.text + "'", index.position);
            if (Take().kind != Token::Kind::RBRACK) Fail("']' expected", index.position);
            o.text += "[" + index.text + "]";
            // Row-major flattening: for an array with dimensions 3 and 4, a[2][1] gives 2 * 4 + 1
            // = 9.
            flat = flat * dims[d] + static_cast<std::uint64_t>(v->i);
        }
        // The element step has an empty name, which RefOf in the evaluator reads as a position.
        o.path.push_back({"", static_cast<std::uint32_t>(flat)});
        t = ResolveType(t->ElementType().get());
    }

    // BOOLEAN, the character and string kinds, and enumerations get their own categories. Other
    // kinds count as NUMBER if IsPrimitive accepts them and are an error otherwise.
    void Classify(SqlOperand& o, const DynamicType& leaf, std::size_t at)
    {
        switch (leaf.Kind()) {
        case TypeKind::BOOLEAN: o.category = SqlCategory::BOOL; return;
        case TypeKind::CHAR8:
        case TypeKind::CHAR16:
        case TypeKind::STRING:
        case TypeKind::WSTRING: o.category = SqlCategory::STRING; return;
        case TypeKind::ENUMERATION:
            o.category = SqlCategory::ENUM;
            o.enumType = &leaf;
            return;
        default:
            if (IsPrimitive(leaf.Kind())) {
                o.category = SqlCategory::NUMBER;
                return;
            }
            Fail("member '" + o.text + "' is a " + KindName(leaf.Kind()) + ", not a value that can be compared", at);
        }
    }

    // Makes two operands comparable: an enumerator name becomes its value; kinds must agree.
    void Bind(SqlOperand& a, SqlOperand& b, std::size_t at)
    {
        // In color = RED with color an enum member, RED (a SYMBOL) or 'RED' (a STRING) becomes the
        // INT value of that enumerator. A name that the enumeration lacks is an error.
        for (auto* x : {&a, &b}) {
            auto* other = x == &a ? &b : &a;
            const bool named = x->category == SqlCategory::SYMBOL || x->category == SqlCategory::STRING;
            if (!x->isField && named && other->category == SqlCategory::ENUM) {
                const auto* e = other->enumType->FindEnumerator(x->constant.s);
                if (!e) Fail("'" + x->constant.s + "' is no enumerator of " + other->enumType->Name(), at);
                x->category = SqlCategory::NUMBER;
                x->constant = {};
                x->constant.kind = SqlValue::Kind::INT;
                x->constant.i = e->value;
            }
        }
        // A SYMBOL still left was not next to an enum member, so it is reported as an unknown
        // member.
        for (const auto* x : {&a, &b})
            if (x->category == SqlCategory::SYMBOL) Fail("unknown member '" + x->text + "'", at);
        auto numeric = [](SqlCategory c) { return c == SqlCategory::NUMBER || c == SqlCategory::ENUM || c == SqlCategory::BOOL; };
        // Text compares only with text. NUMBER, ENUM and BOOL compare with one another, so flag =
        // 1 or an enum against a number literal passes, while name = 5 fails.
        const bool ok = (a.category == SqlCategory::STRING && b.category == SqlCategory::STRING) ||
                        (numeric(a.category) && numeric(b.category));
        if (!ok) Fail("'" + a.text + "' and '" + b.text + "' cannot be compared", at);
    }

    // type_ and parameters_ are references that must outlive only the parse, which runs inside
    // SqlFilter's constructor.
    const DynamicType& type_;
    std::string_view expression_;
    const std::vector<std::string>& parameters_;
    std::vector<Token> tokens_;
    std::size_t next_ = 0;
    int depth_ = 0;
};

bool IsBlank(std::string_view text)
{
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

SqlFilter::SqlFilter(DynamicTypePtr type, std::string_view expression, const std::vector<std::string>& parameters)
    : type_(std::move(type)), expression_(expression)
{
    if (!type_) throw SqlFilterError("a filter needs a type");
    // A blank expression leaves root_ null, which selects every sample. It returns before the kind
    // check, so a blank filter is accepted even on a type that is no structure or union.
    if (IsBlank(expression)) return;
    const auto resolved = type_->Resolved();
    if (resolved->Kind() != TypeKind::STRUCTURE && resolved->Kind() != TypeKind::UNION)
        throw SqlFilterError("type " + type_->Name() + " cannot be filtered: it is no structure or union");
    root_ = Parser(*resolved, expression, parameters).Parse();
}

SqlFilter::~SqlFilter() = default;
SqlFilter::SqlFilter(SqlFilter&&) noexcept = default;
SqlFilter& SqlFilter::operator=(SqlFilter&&) noexcept = default;

bool SqlFilter::SelectsAll() const
{
    // True for a blank expression or one that folded to the constant TRUE, such as 1 = 1 OR x > 5.
    return !root_ || (root_->kind == SqlNode::Kind::CONSTANT && root_->constant == Tri::TRUE);
}

bool SqlFilter::Evaluate(const DynamicData& sample) const
{
    // Only TRUE passes; FALSE and UNKNOWN both reject. So a sample missing the member in x > 5 is
    // dropped, and it is dropped under NOT x > 5 as well.
    return !root_ || root_->Evaluate(sample) == Tri::TRUE;
}

}  // namespace mw
