// Template parser: splits the source into literal text and tags, compiles
// expressions by precedence climbing (bounded depth), and builds the flat
// node array with an explicit stack of open blocks. Expressions of the
// commonest forms are first read straight from the text, into the same
// program the general parser would make of them.
#include "tmpl/template.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "tmpl/lexer.h"
#include "tmpl/small_stack.h"
#include "tmpl/utf8.h"

namespace tmpl {
namespace {

// Expression nesting (parentheses, `not`, filter arguments) allowed.
constexpr int kMaxExprDepth = 64;

uint16_t load16(const char* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint32_t load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint64_t load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether a[0, n) and b[0, n) hold the same bytes: names are a few bytes
// long, so they are compared a word at a time without a library call (the
// last word overlapping the one before it).
inline bool sameBytes(const char* a, const char* b, size_t n) {
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            if (load64(a + i) != load64(b + i)) return false;
        }
        return load64(a + n - 8) == load64(b + n - 8);
    }
    if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
    if (n >= 2) return load16(a) == load16(b) && a[n - 1] == b[n - 1];
    return n == 0 || a[0] == b[0];
}

// Whether the n bytes at p are the word `w`.
template <size_t N> bool isWord(const char* p, size_t n, const char (&w)[N]) {
    return n == N - 1 && sameBytes(p, w, N - 1);
}

// The operator words, which no name may take.
bool isKeyword(const char* p, size_t n) {
    if (n == 2) return isWord(p, n, "or") || isWord(p, n, "in");
    if (n == 3) return isWord(p, n, "not") || isWord(p, n, "and");
    return false;
}

// The word that opens a statement tag, told apart by length first.
enum class Word : uint8_t { Other, If, For, Elif, Else, Endif, Endfor };

Word statementWord(const char* p, size_t n) {
    switch (n) {
    case 2:
        return isWord(p, n, "if") ? Word::If : Word::Other;
    case 3:
        return isWord(p, n, "for") ? Word::For : Word::Other;
    case 4:
        if (isWord(p, n, "else")) return Word::Else;
        return isWord(p, n, "elif") ? Word::Elif : Word::Other;
    case 5:
        return isWord(p, n, "endif") ? Word::Endif : Word::Other;
    case 6:
        return isWord(p, n, "endfor") ? Word::Endfor : Word::Other;
    default:
        return Word::Other;
    }
}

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
std::optional<LoopField> loopFieldNamed(const char* p, size_t n) {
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

// Whether `c`, after a '{', opens a tag or a comment.
bool opensTag(char c) {
    return c == '{' || c == '%' || c == '#';
}

// The offset of the first '{' at or after i (i <= n) followed by '{', '%'
// or '#', or n when there is none. Text between tags is mostly long runs,
// which the library's search crosses fastest.
size_t findTagOpen(const char* s, size_t i, size_t n) {
    for (;;) {
        const void* brace = std::memchr(s + i, '{', n - i);
        if (brace == nullptr) return n;
        i = static_cast<size_t>(static_cast<const char*>(brace) - s);
        if (i + 1 >= n) return n;
        if (opensTag(s[i + 1])) return i;
        ++i;
    }
}

// The offset of the first `close` followed by '}' at or after `from`
// outside string literals (a '"' opens one, which runs to the next '"' not
// escaped by a backslash), or npos.
size_t closingDelimiter(std::string_view src, size_t from, char close) {
    const char* d = src.data();
    const size_t n = src.size();
    size_t i = from;
    while (i < n) {
        // The first quote or closing byte, whichever comes first.
        const size_t c = findEitherByte(d, i, n, close, '"');
        if (c == n) break;
        if (d[c] == '"') {
            // A string literal: skip to its closing quote, stepping over each
            // backslash and the byte after it.
            i = c + 1;
            for (;;) {
                i = findEitherByte(d, i, n, '"', '\\');
                if (i >= n || d[i] == '"') break;
                i += 2;
                if (i >= n) break;
            }
            ++i;
            continue;
        }
        if (c + 1 < n && d[c + 1] == '}') return c;
        i = c + 1;
    }
    return std::string_view::npos;
}

// A loop variable in scope. Plain fields, so a stack of them starts
// without writing its slots.
struct Scope {
    const char* name;
    size_t length;
};

// A stack of at most N entries held in place: the open blocks and loop
// scopes, which never outnumber kMaxNesting, cost no allocation.
template <typename T, size_t N> class BoundedStack {
  public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    // The caller keeps size() < N.
    void push_back(const T& v) { items_[size_++] = v; }
    void pop_back() { --size_; }
    T& back() { return items_[size_ - 1]; }
    const T& operator[](size_t i) const { return items_[i]; }

  private:
    T items_[N];
    size_t size_ = 0;
};

} // namespace

class Parser {
  public:
    Parser(std::string_view src, Template& t) : src_(src), t_(t) {}

    ParseStatus run(size_t& errOffset);

  private:
    enum class BlockKind : uint8_t { If, For };
    struct Block {
        BlockKind kind;
        uint32_t node;
        bool inElse;
        uint32_t firstArm; // If: where its branches start in arms_
    };

    ParseStatus fail(ParseStatus s, const char* at) {
        errOffset_ = static_cast<size_t>(at - src_.data());
        return s;
    }

    // Adds literal text (none when empty), joined to the text node before
    // when only a comment stands between them.
    void addText(std::string_view text, bool afterComment) {
        if (text.empty()) return;
        if (afterComment && lastWasText_) {
            joinText(text);
            return;
        }
        // Built in place: a node copied in just after its fields were written
        // costs more than the fields themselves.
        auto& nodes = t_.nodes_;
        Node& n = nodes.emplace_back();
        n.kind = Node::Kind::Text;
        n.text = text;
        n.end = static_cast<uint32_t>(nodes.size());
        lastWasText_ = true;
    }
    void joinText(std::string_view text);
    ParseStatus statement();
    // Parses a whole expression that must fill the rest of the tag.
    ParseStatus expression(uint32_t& exprIndex) {
        return quickExpression(exprIndex) ? ParseStatus::Ok : generalExpression(exprIndex);
    }
    ParseStatus generalExpression(uint32_t& exprIndex);
    ParseStatus parseExpr(int minPrec, int depth);
    ParseStatus parseOperators(int minPrec, int depth);
    ParseStatus parsePrimary(int depth);
    ParseStatus parsePostfix(int depth);
    ParseStatus literal();
    ParseStatus literalString(const Token& t);
    bool quickExpression(uint32_t& exprIndex);
    void dropNames(size_t keep);
    void advance() { lx_.next(tok_); }
    void emit(Op op, uint32_t a = 0, uint8_t b = 0) { t_.program_.code.push_back(Instr{op, b, a}); }
    // The index of name p[0, n) among the program's names, added when new.
    uint32_t nameIndex(const char* p, size_t n) {
        // The common cases inline: a name met before at its first slot, and
        // a new one whose first slot is free.
        auto& names = t_.program_.names;
        const size_t h = nameHash(p, n);
        const uint8_t slot = nameSlots_[h];
        if (slot != 0) {
            const std::string_view cand = names[slot - 1];
            if (cand.size() == n && sameBytes(cand.data(), p, n)) return slot - 1u;
        } else if (names.size() < kTabled) {
            nameSlots_[h] = static_cast<uint8_t>(names.size() + 1);
            names.emplace_back(p, n);
            return static_cast<uint32_t>(names.size() - 1);
        }
        return nameIndexSlow(p, n, h);
    }
    uint32_t nameIndexSlow(const char* p, size_t n, size_t h);

    // The program's names: the first kTabled of them are also found through
    // a small open-addressed table, the rest by comparison.
    static constexpr size_t kNameSlots = 64;
    static constexpr size_t kTabled = 32;
    static size_t nameHash(const char* p, size_t n) {
        return (n * 7 + static_cast<unsigned char>(p[0]) * 3 + static_cast<unsigned char>(p[n - 1])) & (kNameSlots - 1);
    }

    std::string_view src_;
    Template& t_;
    BoundedStack<Block, kMaxNesting> blocks_;
    SmallStack<Branch, 16> arms_; // branches of the open ifs, innermost last; stored together at endif
    BoundedStack<Scope, kMaxNesting> scopes_; // loop variables in scope, outermost first
    bool lastWasText_ = false;
    size_t joinedTail_ = SIZE_MAX; // the node whose text ends the joined buffer
    size_t errOffset_ = 0;
    TagLexer lx_;
    Token tok_;
    uint8_t nameSlots_[kNameSlots] = {}; // 1 + index into the names, 0 when free; at most kTabled used
};

// nameIndex() past its first slot.
uint32_t Parser::nameIndexSlow(const char* p, size_t n, size_t h) {
    auto& names = t_.program_.names;
    while (uint8_t slot = nameSlots_[h]) {
        const std::string_view cand = names[slot - 1];
        if (cand.size() == n && sameBytes(cand.data(), p, n)) return slot - 1u;
        h = (h + 1) & (kNameSlots - 1);
    }
    for (size_t i = kTabled; i < names.size(); ++i) {
        if (names[i].size() == n && sameBytes(names[i].data(), p, n)) return static_cast<uint32_t>(i);
    }
    if (names.size() < kTabled) nameSlots_[h] = static_cast<uint8_t>(names.size() + 1);
    names.emplace_back(p, n);
    return static_cast<uint32_t>(names.size() - 1);
}

void Parser::joinText(std::string_view text) {
    // Join with the text before the removed comment.
    auto& nodes = t_.nodes_;
    Node& prev = nodes.back();
    std::vector<char>& j = t_.joined_;
    // Joined text never outgrows the source, so the buffer never moves.
    if (j.empty() && j.capacity() < src_.size()) j.reserve(src_.size());
    if (joinedTail_ != nodes.size() - 1) {
        size_t at = j.size();
        j.insert(j.end(), prev.text.begin(), prev.text.end());
        prev.text = std::string_view(j.data() + at, prev.text.size());
    }
    j.insert(j.end(), text.begin(), text.end());
    prev.text = std::string_view(prev.text.data(), prev.text.size() + text.size());
    joinedTail_ = nodes.size() - 1;
}

ParseStatus Parser::run(size_t& errOffset) {
    // Rough sizes for a typical page, so the arrays rarely grow.
    t_.nodes_.reserve(src_.size() / 40 + 8);
    t_.program_.code.reserve(src_.size() / 40 + 8);
    t_.program_.exprs.reserve(src_.size() / 80 + 8);
    t_.program_.consts.reserve(16);
    t_.program_.names.reserve(16);
    t_.branches_.reserve(16);
    size_t pos = 0;
    bool afterComment = false;
    const char* text = src_.data();
    const size_t size = src_.size();
    while (pos < size) {
        const size_t open = findTagOpen(text, pos, size);
        if (open == size) {
            addText(std::string_view(text + pos, size - pos), afterComment);
            break;
        }
        addText(std::string_view(text + pos, open - pos), afterComment);
        char kind = src_[open + 1];
        if (kind == '#') {
            size_t close = src_.find("#}", open + 2);
            if (close == std::string_view::npos) {
                errOffset = open;
                return ParseStatus::UnclosedComment;
            }
            pos = close + 2;
            afterComment = true;
            continue;
        }
        afterComment = false;
        // The tag runs to its closing delimiter, which the lexer reads as its
        // End token.
        const char closeChar = kind == '{' ? '}' : '%';
        lx_.reset(text + open + 2, text + size, closeChar);
        lastWasText_ = false;
        ParseStatus s;
        if (kind == '{') {
            uint32_t e;
            s = expression(e);
            if (s == ParseStatus::Ok) {
                Node& n = t_.nodes_.emplace_back();
                n.kind = Node::Kind::Print;
                n.expr = e;
                n.end = static_cast<uint32_t>(t_.nodes_.size());
            }
        } else {
            s = statement();
        }
        if (s != ParseStatus::Ok) {
            // A tag that never closes is reported as such, whatever its body.
            if (closingDelimiter(src_, open + 2, closeChar) == std::string_view::npos) {
                errOffset = open;
                return ParseStatus::UnclosedTag;
            }
            errOffset = errOffset_;
            return s;
        }
        pos = static_cast<size_t>(lx_.position() - text) + 2;
    }
    if (!blocks_.empty()) {
        errOffset = src_.size();
        return ParseStatus::UnclosedBlock;
    }
    return ParseStatus::Ok;
}

// Compiles an expression of the commonest forms straight from the text,
// without tokens:
//
//   [not] operand [cmp literal]
//   operand = name | loop.field, then any of .field, | filter and
//             | filter(literal)
//   literal = a string without escapes | an integer
//
// filling the rest of the tag. The program is exactly what the general
// parser makes of the same text: the same steps, names found in the same
// order, constants kept in the same order (they wait for the end, since the
// pool gives none back). Returns false, having taken back every step and
// name it added, for any other text, which the general parser then reads
// from the same place.
bool Parser::quickExpression(uint32_t& exprIndex) {
    Program& prog = t_.program_;
    const uint32_t begin = static_cast<uint32_t>(prog.code.size());
    const size_t namesBefore = prog.names.size();
    // No initializers, so the array costs nothing until used.
    struct Literal {
        uint32_t instr; // the PushConst waiting for the constant's index
        uint32_t length;
        const char* text; // a string's body, or null for an integer
        int64_t integer;
    };
    constexpr size_t kMaxLiterals = 4;
    Literal literals[kMaxLiterals];
    size_t literalCount = 0;

    const char* p = lx_.position();
    const char* const e = lx_.end();
    const char close = lx_.close();
    auto skipSpaces = [&] {
        while (p < e && TagLexer::isSpace(*p))
            ++p;
    };
    auto name = [&](const char*& start, uint32_t& length) {
        if (p >= e || !TagLexer::isNameStart(*p)) return false;
        start = p++;
        if (e - p >= 16) {
            p = TagLexer::nameEnd(p, e);
        } else {
            while (p < e && TagLexer::isNameByte(*p))
                ++p;
        }
        length = static_cast<uint32_t>(p - start);
        return true;
    };
    // A literal at p, as the lexer and literal() read it.
    auto literal = [&]() {
        if (literalCount == kMaxLiterals) return false;
        Literal& lit = literals[literalCount];
        if (p < e && *p == '"') {
            const size_t n = static_cast<size_t>(e - p);
            const size_t q = findEitherByte(p, 1, n, '"', '\\');
            if (q >= n || p[q] == '\\') return false;
            lit.text = p + 1;
            lit.length = static_cast<uint32_t>(q - 1);
            p += q + 1;
        } else {
            const char* q = p;
            if (q < e && *q == '-') ++q;
            if (q >= e || !TagLexer::isDigit(*q)) return false;
            while (q < e && TagLexer::isDigit(*q))
                ++q;
            auto r = std::from_chars(p, q, lit.integer);
            if (r.ec != std::errc() || r.ptr != q) return false;
            lit.text = nullptr;
            p = q;
        }
        lit.instr = static_cast<uint32_t>(prog.code.size());
        ++literalCount;
        emit(Op::PushConst);
        return true;
    };
    auto atEnd = [&] { return e - p >= 2 && p[0] == close && p[1] == '}'; };

    auto compile = [&]() {
        skipSpaces();
        const char* word;
        uint32_t length;
        if (!name(word, length)) return false;
        const bool negate = isWord(word, length, "not");
        if (negate) {
            skipSpaces();
            if (!name(word, length)) return false;
        }
        if (isKeyword(word, length)) return false;

        // The operand: a loop variable, loop.field or a global.
        const size_t scopes = scopes_.size();
        size_t var = scopes;
        for (size_t i = scopes; i-- > 0;) {
            if (scopes_[i].length == length && sameBytes(scopes_[i].name, word, length)) {
                var = i;
                break;
            }
        }
        if (var < scopes) {
            emit(Op::LoadLocal, static_cast<uint32_t>(var));
        } else if (scopes != 0 && isWord(word, length, "loop")) {
            skipSpaces();
            if (p >= e || *p != '.') return false;
            ++p;
            skipSpaces();
            const char* field;
            uint32_t fieldLength;
            if (!name(field, fieldLength)) return false;
            if (auto f = loopFieldNamed(field, fieldLength)) {
                emit(Op::LoadLoop, static_cast<uint32_t>(scopes - 1), static_cast<uint8_t>(*f));
            } else {
                emit(Op::Fail, 0, static_cast<uint8_t>(RenderStatus::MissingField));
            }
        } else {
            emit(Op::LoadGlobal, nameIndex(word, length));
        }

        // Fields and filters.
        for (;;) {
            skipSpaces();
            if (p < e && *p == '.') {
                ++p;
                skipSpaces();
                const char* field;
                uint32_t fieldLength;
                if (!name(field, fieldLength)) return false;
                emit(Op::GetField, nameIndex(field, fieldLength));
                continue;
            }
            if (p >= e || *p != '|') break;
            ++p;
            skipSpaces();
            const char* filterName;
            uint32_t filterLength;
            if (!name(filterName, filterLength)) return false;
            const std::optional<FilterSpec> filter = filterNamed(filterName, filterLength);
            if (!filter) return false;
            skipSpaces();
            if (p < e && *p == '(') {
                if (!filter->arg) return false;
                ++p;
                skipSpaces();
                if (!literal()) return false;
                skipSpaces();
                if (p >= e || *p != ')') return false;
                ++p;
            } else if (filter->arg) {
                return false;
            }
            emit(Op::Filter, 0, static_cast<uint8_t>(filter->kind));
        }

        // A comparison with a literal.
        if (!atEnd()) {
            if (e - p < 2) return false;
            const bool eqNext = p[1] == '=';
            CmpOp op;
            switch (*p) {
            case '=':
                op = CmpOp::Eq;
                break;
            case '!':
                op = CmpOp::Ne;
                break;
            case '<':
                op = eqNext ? CmpOp::Le : CmpOp::Lt;
                break;
            case '>':
                op = eqNext ? CmpOp::Ge : CmpOp::Gt;
                break;
            default:
                return false;
            }
            if ((op == CmpOp::Eq || op == CmpOp::Ne) && !eqNext) return false;
            p += eqNext ? 2 : 1;
            skipSpaces();
            if (!literal()) return false;
            emit(Op::Compare, 0, static_cast<uint8_t>(op));
            skipSpaces();
            if (!atEnd()) return false;
        }
        if (negate) emit(Op::Not);
        return true;
    };

    if (!compile()) {
        prog.code.resize(begin);
        if (prog.names.size() != namesBefore) dropNames(namesBefore);
        return false;
    }
    for (size_t i = 0; i < literalCount; ++i) {
        const Literal& lit = literals[i];
        prog.consts.push_back(lit.text ? Value::string(std::string_view(lit.text, lit.length)) : Value::integer(lit.integer));
        prog.code[lit.instr].a = static_cast<uint32_t>(prog.consts.size() - 1);
    }
    prog.exprs.emplace_back(begin, static_cast<uint32_t>(prog.code.size()));
    exprIndex = static_cast<uint32_t>(prog.exprs.size() - 1);
    lx_.seek(p);
    tok_.kind = Tok::End;
    tok_.at = p;
    tok_.length = 0;
    return true;
}

// Takes back the names from index `keep` on, newest first. Each left its
// table slot at the end of its probe run, so clearing the slots in that
// order leaves every older name's run whole.
void Parser::dropNames(size_t keep) {
    auto& names = t_.program_.names;
    for (size_t i = names.size(); i-- > keep;) {
        if (i >= kTabled) continue;
        size_t h = nameHash(names[i].data(), names[i].size());
        while (nameSlots_[h] != i + 1)
            h = (h + 1) & (kNameSlots - 1);
        nameSlots_[h] = 0;
    }
    names.resize(keep);
}

// expression() for text quickExpression() does not take.
ParseStatus Parser::generalExpression(uint32_t& exprIndex) {
    advance();
    const uint32_t begin = static_cast<uint32_t>(t_.program_.code.size());
    // parseExpr(1, 0), with the common start (no `not`) taken here.
    ParseStatus s;
    if (tok_.kind == Tok::Name && isWord(tok_.at, tok_.length, "not")) {
        s = parseExpr(1, 0);
    } else {
        s = parsePrimary(0);
        if (s == ParseStatus::Ok && tok_.kind != Tok::End) s = parseOperators(1, 0);
    }
    if (s != ParseStatus::Ok) return s;
    if (tok_.kind != Tok::End) return fail(ParseStatus::MalformedExpression, tok_.at);
    auto& exprs = t_.program_.exprs;
    exprs.emplace_back(begin, static_cast<uint32_t>(t_.program_.code.size()));
    exprIndex = static_cast<uint32_t>(exprs.size() - 1);
    return ParseStatus::Ok;
}

// Precedence: or 1, and 2, not 3, comparisons 4; filters and fields bind
// tighter (postfix, parsePrimary).
ParseStatus Parser::parseExpr(int minPrec, int depth) {
    if (depth > kMaxExprDepth) return fail(ParseStatus::TooDeep, tok_.at);
    ParseStatus s;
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
ParseStatus Parser::parseOperators(int minPrec, int depth) {
    bool compared = false;
    for (;;) {
        const Tok k = tok_.kind;
        if (k >= Tok::Eq && k <= Tok::Ge) {
            if (compared) return fail(ParseStatus::MalformedExpression, tok_.at);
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
        if (prec < minPrec) break;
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

ParseStatus Parser::literalString(const Token& t) {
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
ParseStatus Parser::literal() {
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
        auto r = std::from_chars(tok_.at, end, n);
        if (r.ec != std::errc() || r.ptr != end) return fail(ParseStatus::BadLiteral, tok_.at);
        t_.program_.consts.push_back(Value::integer(n));
    }
    emit(Op::PushConst, static_cast<uint32_t>(t_.program_.consts.size() - 1));
    advance();
    return ParseStatus::Ok;
}

ParseStatus Parser::parsePrimary(int depth) {
    if (depth > kMaxExprDepth) return fail(ParseStatus::TooDeep, tok_.at);
    switch (tok_.kind) {
    case Tok::Name: {
        const char* name = tok_.at;
        const size_t length = tok_.length;
        if (isKeyword(name, length)) return fail(ParseStatus::MalformedExpression, name);
        advance();
        // A loop variable, innermost loop first.
        const size_t scopes = scopes_.size();
        for (size_t i = scopes; i-- > 0;) {
            if (scopes_[i].length == length && sameBytes(scopes_[i].name, name, length)) {
                emit(Op::LoadLocal, static_cast<uint32_t>(i));
                return tok_.kind == Tok::End ? ParseStatus::Ok : parsePostfix(depth);
            }
        }
        if (scopes != 0 && isWord(name, length, "loop")) {
            // loop.<field> of the innermost running loop.
            if (tok_.kind != Tok::Dot) {
                emit(Op::Fail, 0, static_cast<uint8_t>(RenderStatus::TypeMismatch));
                break;
            }
            advance();
            if (tok_.kind != Tok::Name) return fail(ParseStatus::MalformedExpression, tok_.at);
            if (auto f = loopFieldNamed(tok_.at, tok_.length)) {
                emit(Op::LoadLoop, static_cast<uint32_t>(scopes - 1), static_cast<uint8_t>(*f));
            } else {
                emit(Op::Fail, 0, static_cast<uint8_t>(RenderStatus::MissingField));
            }
            advance();
            break;
        }
        emit(Op::LoadGlobal, nameIndex(name, length));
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
ParseStatus Parser::parsePostfix(int depth) {
    for (;;) {
        if (tok_.kind == Tok::Dot) {
            advance();
            if (tok_.kind != Tok::Name) return fail(ParseStatus::MalformedExpression, tok_.at);
            emit(Op::GetField, nameIndex(tok_.at, tok_.length));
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
            ParseStatus s;
            if ((tok_.kind == Tok::String || tok_.kind == Tok::Integer) && depth + 1 <= kMaxExprDepth) {
                // A literal argument, the common case, read as parseExpr would
                // read it, without its two calls.
                s = literal();
                if (s == ParseStatus::Ok && tok_.kind != Tok::RParen) {
                    s = parsePostfix(depth + 1);
                    if (s == ParseStatus::Ok) s = parseOperators(1, depth + 1);
                }
            } else {
                s = parseExpr(1, depth + 1);
            }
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

ParseStatus Parser::statement() {
    const Token word = lx_.next();
    if (word.kind != Tok::Name) return fail(ParseStatus::MalformedTag, word.at);
    auto& nodes = t_.nodes_;
    auto here = [&] { return static_cast<uint32_t>(nodes.size()); };
    auto expectEnd = [&]() -> ParseStatus {
        const Token t = lx_.next();
        return t.kind == Tok::End ? ParseStatus::Ok : fail(ParseStatus::MalformedTag, t.at);
    };

    const Word w = statementWord(word.at, word.length);
    if (w == Word::If || w == Word::For) {
        if (static_cast<int>(blocks_.size()) >= kMaxNesting) return fail(ParseStatus::TooDeep, word.at);
        Node n;
        if (w == Word::For) {
            const Token var = lx_.next();
            if (var.kind != Tok::Name || isKeyword(var.at, var.length) || isWord(var.at, var.length, "loop")) {
                return fail(ParseStatus::MalformedTag, var.at);
            }
            const Token in = lx_.next();
            if (in.kind != Tok::Name || !isWord(in.at, in.length, "in")) return fail(ParseStatus::MalformedTag, in.at);
            // The list expression is evaluated outside the loop's own scope.
            ParseStatus s = expression(n.expr);
            if (s != ParseStatus::Ok) return s;
            n.kind = Node::Kind::For;
            n.count = static_cast<uint32_t>(scopes_.size());
            blocks_.push_back({BlockKind::For, here(), false, 0});
            scopes_.push_back({var.at, var.length});
        } else {
            uint32_t cond;
            ParseStatus s = expression(cond);
            if (s != ParseStatus::Ok) return s;
            n.kind = Node::Kind::If;
            n.count = 1;
            blocks_.push_back({BlockKind::If, here(), false, static_cast<uint32_t>(arms_.size())});
            arms_.push_back({cond, here() + 1, 0});
        }
        nodes.push_back(n);
        return ParseStatus::Ok;
    }
    if (w != Word::Other) {
        if (blocks_.empty()) return fail(ParseStatus::UnexpectedTag, word.at);
        Block& b = blocks_.back();
        Node& n = nodes[b.node];
        if (b.kind == BlockKind::If) {
            if (w == Word::Endfor || (b.inElse && w != Word::Endif)) {
                return fail(ParseStatus::UnexpectedTag, word.at);
            }
            arms_.back().end = here();
            if (w == Word::Endif) {
                ParseStatus s = expectEnd();
                if (s != ParseStatus::Ok) return s;
                n.end = here();
                n.first = static_cast<uint32_t>(t_.branches_.size());
                n.count = static_cast<uint32_t>(arms_.size() - b.firstArm);
                t_.branches_.insert(t_.branches_.end(), arms_.data() + b.firstArm, arms_.data() + arms_.size());
                arms_.resize(b.firstArm);
                blocks_.pop_back();
                return ParseStatus::Ok;
            }
            uint32_t cond = kNoExpr;
            if (w == Word::Elif) {
                ParseStatus s = expression(cond);
                if (s != ParseStatus::Ok) return s;
            } else {
                ParseStatus s = expectEnd();
                if (s != ParseStatus::Ok) return s;
                b.inElse = true;
            }
            arms_.push_back({cond, here(), 0});
            return ParseStatus::Ok;
        }
        // for
        if (w == Word::Elif || w == Word::Endif || (b.inElse && w == Word::Else)) {
            return fail(ParseStatus::UnexpectedTag, word.at);
        }
        ParseStatus s = expectEnd();
        if (s != ParseStatus::Ok) return s;
        if (w == Word::Else) {
            n.first = here();
            b.inElse = true;
            scopes_.pop_back(); // the loop and its variable are not visible in the else body
            return ParseStatus::Ok;
        }
        if (!b.inElse) {
            n.first = here();
            scopes_.pop_back();
        }
        n.end = here();
        blocks_.pop_back();
        return ParseStatus::Ok;
    }
    return fail(ParseStatus::MalformedTag, word.at);
}

ParseStatus parse(std::string_view source, Template& out, size_t* errorOffset) {
    Parser p(source, out);
    size_t off = 0;
    ParseStatus s = p.run(off);
    if (errorOffset) *errorOffset = off;
    return s;
}

} // namespace tmpl
