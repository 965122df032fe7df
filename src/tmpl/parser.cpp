// Template parser: splits the source into literal text and tags and
// builds the flat node array with an explicit stack of open blocks; the
// expressions inside tags are compiled by expression_parser.cpp.
#include "tmpl/parser.h"

#include <cstring>
#include <string>

#include "tmpl/text_access.h"

namespace tmpl {
namespace {

Parser::Word statementWord(const char* p, size_t n) {
    using Word = Parser::Word;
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

// Whether `c`, after a '{', opens a tag or a comment.
bool opensTag(char c) {
    return c == '{' || c == '%' || c == '#';
}

// The offset of the first '{' at or after i (i <= n) followed by '{', '%'
// or '#', or n when there is none.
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

} // namespace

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

ParseStatus Parser::statement() {
    const Token word = lx_.next();
    if (word.kind != Tok::Name) return fail(ParseStatus::MalformedTag, word.at);
    const Word w = statementWord(word.at, word.length);
    switch (w) {
    case Word::If:
        return openIf(word);
    case Word::For:
        return openFor(word);
    case Word::Elif:
    case Word::Else:
    case Word::Endif:
    case Word::Endfor:
        return continueBlock(word, w);
    case Word::Other:
        break;
    }
    return fail(ParseStatus::MalformedTag, word.at);
}

ParseStatus Parser::expectEnd() {
    const Token t = lx_.next();
    return t.kind == Tok::End ? ParseStatus::Ok : fail(ParseStatus::MalformedTag, t.at);
}

ParseStatus Parser::openIf(const Token& word) {
    if (static_cast<int>(blocks_.size()) >= kMaxNesting) return fail(ParseStatus::TooDeep, word.at);
    Node n;
    uint32_t cond;
    ParseStatus s = expression(cond);
    if (s != ParseStatus::Ok) return s;
    n.kind = Node::Kind::If;
    n.count = 1;
    const uint32_t here = static_cast<uint32_t>(t_.nodes_.size());
    blocks_.push_back({BlockKind::If, here, false, static_cast<uint32_t>(arms_.size())});
    arms_.push_back({cond, here + 1, 0});
    t_.nodes_.push_back(n);
    return ParseStatus::Ok;
}

ParseStatus Parser::openFor(const Token& word) {
    if (static_cast<int>(blocks_.size()) >= kMaxNesting) return fail(ParseStatus::TooDeep, word.at);
    Node n;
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
    blocks_.push_back({BlockKind::For, static_cast<uint32_t>(t_.nodes_.size()), false, 0});
    scopes_.push_back({var.at, var.length});
    t_.nodes_.push_back(n);
    return ParseStatus::Ok;
}

ParseStatus Parser::continueBlock(const Token& word, Word w) {
    if (blocks_.empty()) return fail(ParseStatus::UnexpectedTag, word.at);
    Block& b = blocks_.back();
    if (b.kind == BlockKind::If) {
        if (w == Word::Endfor || (b.inElse && w != Word::Endif)) return fail(ParseStatus::UnexpectedTag, word.at);
        return continueIf(b, w);
    }
    if (w == Word::Elif || w == Word::Endif || (b.inElse && w == Word::Else)) {
        return fail(ParseStatus::UnexpectedTag, word.at);
    }
    ParseStatus s = expectEnd();
    if (s != ParseStatus::Ok) return s;
    const uint32_t here = static_cast<uint32_t>(t_.nodes_.size());
    Node& n = t_.nodes_[b.node];
    if (w == Word::Else) {
        n.first = here;
        b.inElse = true;
        scopes_.pop_back(); // the loop and its variable are not visible in the else body
        return ParseStatus::Ok;
    }
    if (!b.inElse) {
        n.first = here;
        scopes_.pop_back();
    }
    n.end = here;
    blocks_.pop_back();
    return ParseStatus::Ok;
}

ParseStatus Parser::continueIf(Block& b, Word w) {
    const uint32_t here = static_cast<uint32_t>(t_.nodes_.size());
    arms_.back().end = here;
    if (w == Word::Endif) {
        ParseStatus s = expectEnd();
        if (s != ParseStatus::Ok) return s;
        Node& n = t_.nodes_[b.node];
        n.end = here;
        n.first = static_cast<uint32_t>(t_.branches_.size());
        n.count = static_cast<uint32_t>(arms_.size() - b.firstArm);
        t_.branches_.insert(t_.branches_.end(), arms_.data() + b.firstArm, arms_.data() + arms_.size());
        arms_.resize(b.firstArm);
        blocks_.pop_back();
        return ParseStatus::Ok;
    }
    uint32_t cond = kNoExpr;
    ParseStatus s = w == Word::Elif ? expression(cond) : expectEnd();
    if (s != ParseStatus::Ok) return s;
    if (w == Word::Else) b.inElse = true;
    arms_.push_back({cond, here, 0});
    return ParseStatus::Ok;
}

ParseStatus parse(std::string_view source, Template& out, size_t* errorOffset) {
    Parser p(source, out);
    size_t off = 0;
    ParseStatus s = p.run(off);
    if (errorOffset) *errorOffset = off;
    return s;
}

} // namespace tmpl
