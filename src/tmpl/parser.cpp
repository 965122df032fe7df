// Template parser: splits the source into literal text and tags, compiles
// expressions by precedence climbing (bounded depth), and builds the flat
// node array with an explicit stack of open blocks.
#include "tmpl/template.h"

#include <charconv>
#include <string>

#include "tmpl/lexer.h"
#include "tmpl/small_stack.h"
#include "tmpl/utf8.h"

namespace tmpl {
namespace {

// Expression nesting (parentheses, `not`, filter arguments) allowed.
constexpr int kMaxExprDepth = 64;

// Name equality without a library call: names are a few bytes long.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The word that opens a statement tag, told apart by length first.
enum class Word : uint8_t { Other, If, For, Elif, Else, Endif, Endfor };

Word statementWord(std::string_view w) {
    const size_t n = w.size();
    if (n == 2) return w[0] == 'i' && w[1] == 'f' ? Word::If : Word::Other;
    if (n == 3) return sameName(w, "for") ? Word::For : Word::Other;
    if (n == 4) {
        if (sameName(w, "else")) return Word::Else;
        return sameName(w, "elif") ? Word::Elif : Word::Other;
    }
    if (n == 5) return sameName(w, "endif") ? Word::Endif : Word::Other;
    if (n == 6) return sameName(w, "endfor") ? Word::Endfor : Word::Other;
    return Word::Other;
}

// A loop variable in scope. Plain fields, so a stack of them starts
// without writing its slots.
struct Scope {
    const char* name;
    size_t length;
    std::string_view var() const { return std::string_view(name, length); }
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

    ParseStatus fail(ParseStatus s, size_t offset) {
        errOffset_ = offset;
        return s;
    }

    void addText(std::string_view text, bool afterComment);
    ParseStatus statement(std::string_view body, size_t base);
    ParseStatus expression(TagLexer& lx, uint32_t& exprIndex);
    ParseStatus parseExpr(int minPrec, int depth);
    ParseStatus parsePrimary(int depth);
    ParseStatus literalString(const Token& t);
    void advance() { lx_->next(tok_); }
    void emit(Op op, uint32_t a = 0, uint8_t b = 0) { t_.program_.code.push_back(Instr{op, b, a}); }
    uint32_t nameIndex(std::string_view n) {
        auto& names = t_.program_.names;
        for (size_t i = 0; i < names.size(); ++i) {
            if (sameName(names[i], n)) return static_cast<uint32_t>(i);
        }
        names.push_back(n);
        return static_cast<uint32_t>(names.size() - 1);
    }

    std::string_view src_;
    Template& t_;
    BoundedStack<Block, kMaxNesting> blocks_;
    SmallStack<Branch, 16> arms_; // branches of the open ifs, innermost last; stored together at endif
    BoundedStack<Scope, kMaxNesting> scopes_; // loop variables in scope, outermost first (nullable var for else bodies)
    bool lastWasText_ = false;
    size_t joinedTail_ = SIZE_MAX; // the node whose text ends the joined buffer
    size_t errOffset_ = 0;
    TagLexer* lx_ = nullptr;
    Token tok_;
};

void Parser::addText(std::string_view text, bool afterComment) {
    if (text.empty()) return;
    auto& nodes = t_.nodes_;
    if (afterComment && lastWasText_) {
        // Join with the text before the removed comment.
        Node& prev = nodes.back();
        std::vector<char>& j = t_.joined_;
        // Joined text never outgrows the source, so the buffer never moves.
        if (j.capacity() == 0) j.reserve(src_.size());
        if (joinedTail_ != nodes.size() - 1) {
            size_t at = j.size();
            j.insert(j.end(), prev.text.begin(), prev.text.end());
            prev.text = std::string_view(j.data() + at, prev.text.size());
        }
        j.insert(j.end(), text.begin(), text.end());
        prev.text = std::string_view(prev.text.data(), prev.text.size() + text.size());
        joinedTail_ = nodes.size() - 1;
        return;
    }
    // Built in place: a node copied in just after its fields were written
    // costs more than the fields themselves.
    Node& n = nodes.emplace_back();
    n.kind = Node::Kind::Text;
    n.text = text;
    n.end = static_cast<uint32_t>(nodes.size());
    lastWasText_ = true;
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
        size_t open = findByteInLongRun(text, pos, size, '{');
        while (open + 1 < size && text[open + 1] != '{' && text[open + 1] != '%' && text[open + 1] != '#')
            open = findByteInLongRun(text, open + 1, size, '{');
        if (open + 1 >= size) {
            addText(src_.substr(pos), afterComment);
            break;
        }
        addText(src_.substr(pos, open - pos), afterComment);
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
        // Find the closing delimiter outside string literals.
        char closeChar = kind == '{' ? '}' : '%';
        const char* d = src_.data();
        const size_t n = src_.size();
        size_t i = open + 2;
        size_t close = std::string_view::npos;
        while (i < n) {
            // The first quote or closing byte, whichever comes first.
            size_t c = findEitherByte(d, i, n, closeChar, '"');
            if (c == n) break;
            if (d[c] == '"') {
                // A string literal: skip to its closing quote.
                i = c + 1;
                while (i < n && d[i] != '"')
                    i += d[i] == '\\' ? 2 : 1;
                ++i;
                continue;
            }
            if (c + 1 < n && d[c + 1] == '}') {
                close = c;
                break;
            }
            i = c + 1;
        }
        if (close == std::string_view::npos) {
            errOffset = open;
            return ParseStatus::UnclosedTag;
        }
        std::string_view body = src_.substr(open + 2, close - open - 2);
        lastWasText_ = false;
        ParseStatus s;
        if (kind == '{') {
            TagLexer lx(body, open + 2);
            uint32_t e;
            s = expression(lx, e);
            if (s == ParseStatus::Ok) {
                Node& n = t_.nodes_.emplace_back();
                n.kind = Node::Kind::Print;
                n.expr = e;
                n.end = static_cast<uint32_t>(t_.nodes_.size());
            }
        } else {
            s = statement(body, open + 2);
        }
        if (s != ParseStatus::Ok) {
            errOffset = errOffset_;
            return s;
        }
        pos = close + 2;
    }
    if (!blocks_.empty()) {
        errOffset = src_.size();
        return ParseStatus::UnclosedBlock;
    }
    return ParseStatus::Ok;
}

// Parses a whole expression that must fill the rest of the tag.
ParseStatus Parser::expression(TagLexer& lx, uint32_t& exprIndex) {
    lx_ = &lx;
    advance();
    uint32_t begin = static_cast<uint32_t>(t_.program_.code.size());
    ParseStatus s = parseExpr(1, 0);
    if (s != ParseStatus::Ok) return s;
    if (tok_.kind != Tok::End) return fail(ParseStatus::MalformedExpression, tok_.offset);
    t_.program_.exprs.emplace_back(begin, static_cast<uint32_t>(t_.program_.code.size()));
    exprIndex = static_cast<uint32_t>(t_.program_.exprs.size() - 1);
    return ParseStatus::Ok;
}

// Precedence: or 1, and 2, not 3, comparisons 4; filters and fields bind
// tighter (postfix, parsePrimary).
ParseStatus Parser::parseExpr(int minPrec, int depth) {
    if (depth > kMaxExprDepth) return fail(ParseStatus::TooDeep, tok_.offset);
    ParseStatus s;
    if (tok_.kind == Tok::Name && tok_.text == "not") {
        advance();
        s = parseExpr(3, depth + 1);
        if (s != ParseStatus::Ok) return s;
        emit(Op::Not);
    } else {
        s = parsePrimary(depth);
        if (s != ParseStatus::Ok) return s;
    }
    bool compared = false;
    for (;;) {
        if (tok_.kind >= Tok::Eq && tok_.kind <= Tok::Ge && minPrec <= 4) {
            if (compared) return fail(ParseStatus::MalformedExpression, tok_.offset);
            auto op = static_cast<CmpOp>(static_cast<int>(tok_.kind) - static_cast<int>(Tok::Eq));
            advance();
            s = parsePrimary(depth);
            if (s != ParseStatus::Ok) return s;
            emit(Op::Compare, 0, static_cast<uint8_t>(op));
            compared = true;
            continue;
        }
        if (tok_.kind == Tok::Name && (tok_.text == "and" || tok_.text == "or")) {
            int prec = tok_.text == "and" ? 2 : 1;
            if (prec < minPrec) break;
            size_t jump = t_.program_.code.size();
            emit(prec == 2 ? Op::AndJump : Op::OrJump);
            advance();
            s = parseExpr(prec + 1, depth + 1);
            if (s != ParseStatus::Ok) return s;
            emit(Op::ToBool);
            t_.program_.code[jump].a = static_cast<uint32_t>(t_.program_.code.size());
            compared = false;
            continue;
        }
        break;
    }
    return ParseStatus::Ok;
}

ParseStatus Parser::literalString(const Token& t) {
    std::string_view raw = t.text;
    if (findByte(raw.data(), 0, raw.size(), '\\') == raw.size()) {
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
            return fail(ParseStatus::BadLiteral, t.offset + i);
        }
    }
    t_.program_.consts.push_back(Value::ownedString(std::move(s)));
    return ParseStatus::Ok;
}

ParseStatus Parser::parsePrimary(int depth) {
    if (depth > kMaxExprDepth) return fail(ParseStatus::TooDeep, tok_.offset);
    Token t = tok_;
    switch (t.kind) {
    case Tok::String: {
        ParseStatus s = literalString(t);
        if (s != ParseStatus::Ok) return s;
        emit(Op::PushConst, static_cast<uint32_t>(t_.program_.consts.size() - 1));
        advance();
        break;
    }
    case Tok::Integer: {
        int64_t n = 0;
        auto r = std::from_chars(t.text.data(), t.text.data() + t.text.size(), n);
        if (r.ec != std::errc() || r.ptr != t.text.data() + t.text.size()) {
            return fail(ParseStatus::BadLiteral, t.offset);
        }
        t_.program_.consts.push_back(Value::integer(n));
        emit(Op::PushConst, static_cast<uint32_t>(t_.program_.consts.size() - 1));
        advance();
        break;
    }
    case Tok::LParen: {
        advance();
        ParseStatus s = parseExpr(1, depth + 1);
        if (s != ParseStatus::Ok) return s;
        if (tok_.kind != Tok::RParen) return fail(ParseStatus::MalformedExpression, tok_.offset);
        advance();
        break;
    }
    case Tok::Name: {
        if (t.text.size() <= 3 && (t.text == "not" || t.text == "and" || t.text == "or" || t.text == "in")) {
            return fail(ParseStatus::MalformedExpression, t.offset);
        }
        advance();
        int depthOfLoop = -1;
        int depthOfVar = -1;
        for (int i = static_cast<int>(scopes_.size()) - 1; i >= 0; --i) {
            if (depthOfLoop < 0) depthOfLoop = i;
            if (sameName(scopes_[i].var(), t.text)) {
                depthOfVar = i;
                break;
            }
        }
        if (depthOfVar >= 0) {
            emit(Op::LoadLocal, static_cast<uint32_t>(depthOfVar));
        } else if (t.text == "loop" && depthOfLoop >= 0) {
            // loop.<field> of the innermost running loop.
            if (tok_.kind != Tok::Dot) {
                emit(Op::Fail, 0, static_cast<uint8_t>(RenderStatus::TypeMismatch));
                break;
            }
            advance();
            if (tok_.kind != Tok::Name) return fail(ParseStatus::MalformedExpression, tok_.offset);
            static constexpr std::string_view kFields[] = {"index", "index0", "first", "last", "length"};
            int f = -1;
            for (int i = 0; i < 5; ++i) {
                if (tok_.text == kFields[i]) f = i;
            }
            if (f < 0) {
                emit(Op::Fail, 0, static_cast<uint8_t>(RenderStatus::MissingField));
            } else {
                emit(Op::LoadLoop, static_cast<uint32_t>(depthOfLoop), static_cast<uint8_t>(f));
            }
            advance();
        } else {
            emit(Op::LoadGlobal, nameIndex(t.text));
        }
        break;
    }
    default:
        return fail(ParseStatus::MalformedExpression, t.offset);
    }
    // Postfix: .field and | filter(arg)
    for (;;) {
        if (tok_.kind == Tok::Dot) {
            advance();
            if (tok_.kind != Tok::Name) return fail(ParseStatus::MalformedExpression, tok_.offset);
            emit(Op::GetField, nameIndex(tok_.text));
            advance();
            continue;
        }
        if (tok_.kind == Tok::Pipe) {
            advance();
            if (tok_.kind != Tok::Name) return fail(ParseStatus::MalformedExpression, tok_.offset);
            struct FilterSpec {
                std::string_view name;
                FilterKind kind;
                bool arg;
            };
            static constexpr FilterSpec kFilters[] = {
                {"length", FilterKind::Length, false},  {"join", FilterKind::Join, true},    {"upper", FilterKind::Upper, false},
                {"lower", FilterKind::Lower, false},    {"first", FilterKind::First, false}, {"last", FilterKind::Last, false},
                {"default", FilterKind::Default, true},
            };
            const FilterSpec* found = nullptr;
            for (const auto& f : kFilters) {
                if (f.name == tok_.text) found = &f;
            }
            if (!found) return fail(ParseStatus::UnknownFilter, tok_.offset);
            size_t at = tok_.offset;
            advance();
            if (tok_.kind == Tok::LParen) {
                if (!found->arg) return fail(ParseStatus::FilterArguments, at);
                advance();
                ParseStatus s = parseExpr(1, depth + 1);
                if (s != ParseStatus::Ok) return s;
                if (tok_.kind != Tok::RParen) {
                    return fail(tok_.kind == Tok::Comma ? ParseStatus::FilterArguments : ParseStatus::MalformedExpression,
                                tok_.offset);
                }
                advance();
            } else if (found->arg) {
                return fail(ParseStatus::FilterArguments, at);
            }
            emit(Op::Filter, 0, static_cast<uint8_t>(found->kind));
            continue;
        }
        break;
    }
    if (tok_.kind == Tok::Bad) return fail(ParseStatus::MalformedExpression, tok_.offset);
    return ParseStatus::Ok;
}

ParseStatus Parser::statement(std::string_view body, size_t base) {
    TagLexer lx(body, base);
    lx_ = &lx;
    Token word = lx.next();
    if (word.kind != Tok::Name) return fail(ParseStatus::MalformedTag, word.offset);
    auto& nodes = t_.nodes_;
    auto here = [&] { return static_cast<uint32_t>(nodes.size()); };
    auto expectEnd = [&]() -> ParseStatus {
        Token t = lx.next();
        return t.kind == Tok::End ? ParseStatus::Ok : fail(ParseStatus::MalformedTag, t.offset);
    };

    const Word w = statementWord(word.text);
    if (w == Word::If || w == Word::For) {
        if (static_cast<int>(blocks_.size()) >= kMaxNesting) return fail(ParseStatus::TooDeep, word.offset);
        Node n;
        if (w == Word::For) {
            Token var = lx.next();
            if (var.kind != Tok::Name || var.text == "loop" || var.text == "in" || var.text == "not" || var.text == "and" ||
                var.text == "or") {
                return fail(ParseStatus::MalformedTag, var.offset);
            }
            Token in = lx.next();
            if (in.kind != Tok::Name || in.text != "in") return fail(ParseStatus::MalformedTag, in.offset);
            // The list expression is evaluated outside the loop's own scope.
            ParseStatus s = expression(lx, n.expr);
            if (s != ParseStatus::Ok) return s;
            n.kind = Node::Kind::For;
            n.count = static_cast<uint32_t>(scopes_.size());
            blocks_.push_back({BlockKind::For, here(), false, 0});
            scopes_.push_back({var.text.data(), var.text.size()});
        } else {
            uint32_t cond;
            ParseStatus s = expression(lx, cond);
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
        if (blocks_.empty()) return fail(ParseStatus::UnexpectedTag, word.offset);
        Block& b = blocks_.back();
        Node& n = nodes[b.node];
        if (b.kind == BlockKind::If) {
            if (w == Word::Endfor || (b.inElse && w != Word::Endif)) {
                return fail(ParseStatus::UnexpectedTag, word.offset);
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
                ParseStatus s = expression(lx, cond);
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
            return fail(ParseStatus::UnexpectedTag, word.offset);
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
    return fail(ParseStatus::MalformedTag, word.offset);
}

ParseStatus parse(std::string_view source, Template& out, size_t* errorOffset) {
    Parser p(source, out);
    size_t off = 0;
    ParseStatus s = p.run(off);
    if (errorOffset) *errorOffset = off;
    return s;
}

} // namespace tmpl
