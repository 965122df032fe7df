// Template expressions: compiled by precedence climbing (bounded depth)
// into the template's program.
#include "tmpl/parser.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string>

namespace tmpl {
namespace {

// Turns one expression into stack code in a single pass, with no syntax tree. expression() loads
// the first token; parseExpr() and parseOperators() handle `not`, comparisons, `and` and `or`,
// while parsePrimary() and parsePostfix() read operands, fields and filters. Operands are emitted
// before the instruction that uses them. The methods share tok_, the one token of lookahead, which
// a successful call leaves at the first token it did not take, and t_.program_, to which code and
// constants are appended. A status other than Ok goes straight up to the caller.
struct FilterSpec {
    FilterKind kind;
    bool arg; // takes one argument in parentheses
};

// The filter called p[0, n), or nothing.
[[gnu::always_inline]] inline std::optional<FilterSpec> filterNamed(const char* p, size_t n) {
    switch (n) {
    case 4:
        if (isWord(p, n, "join")) return FilterSpec{FilterKind::Join, true};
        if (isWord(p, n, "last")) return FilterSpec{FilterKind::Last, false};
        break;
    case 5:
        if (isWord(p, n, "upper")) return FilterSpec{FilterKind::Upper, false};
        if (isWord(p, n, "lower")) return FilterSpec{FilterKind::Lower, false};
        if (isWord(p, n, "first")) return FilterSpec{FilterKind::First, false};
        break;
    case 6:
        if (isWord(p, n, "length")) return FilterSpec{FilterKind::Length, false};
        break;
    case 7:
        if (isWord(p, n, "default")) return FilterSpec{FilterKind::Default, true};
        break;
    }
    return std::nullopt;
}

// The field of `loop` called p[0, n), or nothing.
[[gnu::always_inline]] inline std::optional<LoopField> loopFieldNamed(const char* p, size_t n) {
    switch (n) {
    case 4:
        if (isWord(p, n, "last")) return LoopField::Last;
        break;
    case 5:
        if (isWord(p, n, "index")) return LoopField::Index;
        if (isWord(p, n, "first")) return LoopField::First;
        break;
    case 6:
        if (isWord(p, n, "index0")) return LoopField::Index0;
        if (isWord(p, n, "length")) return LoopField::Length;
        break;
    }
    return std::nullopt;
}
} // namespace

// Appends the code of one whole expression and its range, whose place in exprs goes to exprIndex.
// A leftover token, such as the second name in `a b`, makes it malformed. On failure no range is
// added and exprIndex is untouched, but code already emitted stays in the program.
template <bool kTraced> ParseStatus BasicParser<kTraced>::expression(uint32_t& exprIndex) {
    advance();
    const uint32_t begin = static_cast<uint32_t>(t_.program_.code.size());
    ParseStatus s = parseExpr(1, 0);
    if (s != ParseStatus::Ok) return s;
    if (tok_.kind != Tok::End) return fail(ParseStatus::MalformedExpression, tok_.at);
    auto& exprs = t_.program_.exprs;
    exprs.emplace_back(begin, static_cast<uint32_t>(t_.program_.code.size()));
    exprIndex = static_cast<uint32_t>(exprs.size() - 1);
    return ParseStatus::Ok;
}

// Precedence: or 1, and 2, not 3, comparisons 4; filters and fields bind
// tighter (postfix, parsePrimary).
template <bool kTraced> ParseStatus BasicParser<kTraced>::parseExpr(int minPrec, int depth) {
    // Parentheses, filter arguments, `not` and the right side of `and` / `or` each go one deeper;
    // a chain such as `a and b and c` loops in parseOperators() instead.
    if (depth > kMaxExprDepth) return fail(ParseStatus::TooDeep, tok_.at);
    ParseStatus s;
    // The operand of `not` is parsed at level 3, so it takes a comparison but leaves `and` and
    // `or`: `not a == b and c` reads as (not (a == b)) and c.
    if (tok_.kind == Tok::Name && isWord(tok_.at, tok_.length, "not")) {
        advance();
        s = parseExpr(3, depth + 1);
        if (s != ParseStatus::Ok) return s;
        emit(Op::Not);
    } else {
        s = parsePrimary(depth);
        if (s != ParseStatus::Ok) return s;
    }
    // Most expressions end at their first operand.
    if (tok_.kind == Tok::End || tok_.kind == Tok::RParen) return ParseStatus::Ok;
    return parseOperators(minPrec, depth);
}

// The comparisons, `and` and `or` after a first operand of an expression
// of precedence at least minPrec (never above 3, so a comparison is always
// taken).
template <bool kTraced> ParseStatus BasicParser<kTraced>::parseOperators(int minPrec, int depth) {
    bool compared = false;
    for (;;) {
        const Tok k = tok_.kind;
        if (k >= Tok::Eq && k <= Tok::Ge) {
            // Comparisons do not chain: in `a < b < c` the second `<` is refused.
            if (compared) return fail(ParseStatus::MalformedExpression, tok_.at);
            // The cast needs Tok::Eq to Tok::Ge to keep the order of CmpOp: a token two past
            // Tok::Eq becomes CmpOp::Lt.
            auto op = static_cast<CmpOp>(static_cast<int>(k) - static_cast<int>(Tok::Eq));
            advance();
            ParseStatus s = parsePrimary(depth);
            if (s != ParseStatus::Ok) return s;
            emit(Op::Compare, 0, static_cast<uint8_t>(op));
            compared = true;
            continue;
        }
        if (k != Tok::Name) break;
        int prec;
        if (isWord(tok_.at, tok_.length, "and")) {
            prec = 2;
        } else if (isWord(tok_.at, tok_.length, "or")) {
            prec = 1;
        } else {
            break;
        }
        // An operator too weak for this level stays in tok_ for an outer call: in `a and b or c`
        // the right side of `and` is parsed at level 3 and stops at `or`, which the outer loop
        // then takes.
        if (prec < minPrec) break;
        // The jump's target is known only once the right side is compiled, so its place is kept
        // and patched below. For globals a and b in an empty program, `a and b` gives LoadGlobal
        // at 0, AndJump at 1, LoadGlobal at 2 and ToBool at 3; the target becomes 4, past ToBool,
        // since a taken jump has already left a boolean.
        const size_t jump = t_.program_.code.size();
        emit(prec == 2 ? Op::AndJump : Op::OrJump);
        advance();
        ParseStatus s = parseExpr(prec + 1, depth + 1);
        if (s != ParseStatus::Ok) return s;
        emit(Op::ToBool);
        t_.program_.code[jump].a = static_cast<uint32_t>(t_.program_.code.size());
        compared = false;
    }
    return ParseStatus::Ok;
}

template <bool kTraced> ParseStatus BasicParser<kTraced>::literalString(const Token& t) {
    std::string_view raw = t.text();
    if (!t.escapes) {
        t_.program_.consts.push_back(Value::string(raw));
        return ParseStatus::Ok;
    }
    std::string s;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            s.push_back(raw[i]);
            continue;
        }
        // A backslash at the very end reads as a zero byte, which no case takes, so it fails like
        // an unknown escape.
        char e = i + 1 < raw.size() ? raw[++i] : '\0';
        switch (e) {
        case '"':
            s.push_back('"');
            break;
        case '\\':
            s.push_back('\\');
            break;
        case 'n':
            s.push_back('\n');
            break;
        case 't':
            s.push_back('\t');
            break;
        default:
            return fail(ParseStatus::BadLiteral, t.at + i);
        }
    }
    t_.program_.consts.push_back(Value::ownedString(std::move(s)));
    return ParseStatus::Ok;
}

// A string or integer literal at tok_: its constant is pushed, and the
// token passed.
template <bool kTraced> ParseStatus BasicParser<kTraced>::literal() {
    if (tok_.kind == Tok::String) {
        if (!tok_.escapes) {
            t_.program_.consts.push_back(Value::string(std::string_view(tok_.at + 1, tok_.length)));
        } else {
            ParseStatus s = literalString(tok_);
            if (s != ParseStatus::Ok) return s;
        }
    } else {
        int64_t n = 0;
        const char* end = tok_.at + tok_.length;
        // from_chars reports a number beyond int64_t, such as 9223372036854775808, as an error;
        // the pointer check refuses a token that was read only in part.
        auto r = std::from_chars(tok_.at, end, n);
        if (r.ec != std::errc() || r.ptr != end) return fail(ParseStatus::BadLiteral, tok_.at);
        t_.program_.consts.push_back(Value::integer(n));
    }
    emit(Op::PushConst, static_cast<uint32_t>(t_.program_.consts.size() - 1));
    advance();
    return ParseStatus::Ok;
}

template <bool kTraced> ParseStatus BasicParser<kTraced>::parsePrimary(int depth) {
    if (depth > kMaxExprDepth) return fail(ParseStatus::TooDeep, tok_.at);
    switch (tok_.kind) {
    case Tok::Name: {
        const char* name = tok_.at;
        const size_t length = tok_.length;
        if (isKeyword(name, length)) return fail(ParseStatus::MalformedExpression, name);
        advance();
        // A loop variable, innermost loop first.
        const size_t scopes = scopes_.size();
        // Scanning backwards lets an inner loop's variable hide an outer one of the same name. The
        // index found is the loop depth, 0 for the outermost. A variable itself named `loop` is
        // found here, before the special name is tried.
        for (size_t i = scopes; i-- > 0;) {
            if (scopes_[i].length == length && sameBytes(scopes_[i].name, name, length)) {
                emit(Op::LoadLocal, static_cast<uint32_t>(i));
                return parsePostfix(depth);
            }
        }
        if (scopes != 0 && isWord(name, length, "loop")) {
            // loop.<field> of the innermost running loop.
            if (tok_.kind != Tok::Dot) {
                // A bare `loop`, like an unknown field of it below, compiles to Fail: the template
                // still parses, and the error shows only if rendering reaches this point, which an
                // `and` or `or` may jump over.
                emit(Op::Fail, 0, static_cast<uint8_t>(RenderStatus::TypeMismatch));
                break;
            }
            advance();
            if (tok_.kind != Tok::Name) return fail(ParseStatus::MalformedExpression, tok_.at);
            if (auto f = loopFieldNamed(tok_.at, tok_.length)) {
                emit(Op::LoadLoop, static_cast<uint32_t>(scopes - 1), static_cast<uint8_t>(*f));
            } else {
                emit(Op::Fail, 0, static_cast<uint8_t>(RenderStatus::MissingField));
                if constexpr (kTraced) recordName(NameUse::Kind::LoopField, tok_.at, tok_.length);
            }
            advance();
            break;
        }
        emit(Op::LoadGlobal, nameIndex(name, length));
        if constexpr (kTraced) recordName(NameUse::Kind::Global, name, length);
        break;
    }
    case Tok::String:
    case Tok::Integer: {
        ParseStatus s = literal();
        if (s != ParseStatus::Ok) return s;
        break;
    }
    case Tok::LParen: {
        advance();
        ParseStatus s = parseExpr(1, depth + 1);
        if (s != ParseStatus::Ok) return s;
        if (tok_.kind != Tok::RParen) return fail(ParseStatus::MalformedExpression, tok_.at);
        advance();
        break;
    }
    default:
        return fail(ParseStatus::MalformedExpression, tok_.at);
    }
    if (tok_.kind == Tok::End) return ParseStatus::Ok;
    return parsePostfix(depth);
}

// After an operand: .field and | filter(arg), then no stray character.
template <bool kTraced> ParseStatus BasicParser<kTraced>::parsePostfix(int depth) {
    for (;;) {
        if (tok_.kind == Tok::Dot) {
            advance();
            if (tok_.kind != Tok::Name) return fail(ParseStatus::MalformedExpression, tok_.at);
            emit(Op::GetField, nameIndex(tok_.at, tok_.length));
            if constexpr (kTraced) recordName(NameUse::Kind::Field, tok_.at, tok_.length);
            advance();
            continue;
        }
        if (tok_.kind != Tok::Pipe) break;
        advance();
        if (tok_.kind != Tok::Name) return fail(ParseStatus::MalformedExpression, tok_.at);
        const std::optional<FilterSpec> filter = filterNamed(tok_.at, tok_.length);
        if (!filter) return fail(ParseStatus::UnknownFilter, tok_.at);
        const char* at = tok_.at;
        advance();
        if (tok_.kind == Tok::LParen) {
            if (!filter->arg) return fail(ParseStatus::FilterArguments, at);
            advance();
            // The argument's code follows that of the filtered value, so at run time it lies on
            // top of it, where Filter expects it. Empty parentheses fail in this call as
            // malformed, since an operand is required.
            ParseStatus s = parseExpr(1, depth + 1);
            if (s != ParseStatus::Ok) return s;
            if (tok_.kind != Tok::RParen) {
                return fail(tok_.kind == Tok::Comma ? ParseStatus::FilterArguments : ParseStatus::MalformedExpression, tok_.at);
            }
            advance();
        } else if (filter->arg) {
            return fail(ParseStatus::FilterArguments, at);
        }
        emit(Op::Filter, 0, static_cast<uint8_t>(filter->kind));
    }
    if (tok_.kind == Tok::Bad) return fail(ParseStatus::MalformedExpression, tok_.at);
    return ParseStatus::Ok;
}

// The member bodies live in this .cpp, so both variants are instantiated here for other sources to
// link against; only the true one calls recordName().
template class BasicParser<false>;
template class BasicParser<true>;

} // namespace tmpl
