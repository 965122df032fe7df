#include "tmpl/lexer.h"

namespace tmpl {

void TagLexer::nextOther(Token& t) {
    const char* s = s_.data();
    const size_t n = s_.size();
    size_t p = pos_;
    t.kind = Tok::End;
    t.text = {};
    if (p >= n) return;
    char c = s[p];
    const size_t start = p;
    auto isDigit = [](char b) { return (charClass(b) & kDigit) != 0; };
    if (isDigit(c) || (c == '-' && p + 1 < n && isDigit(s[p + 1]))) {
        ++p;
        while (p < n && isDigit(s[p]))
            ++p;
        pos_ = p;
        t.kind = Tok::Integer;
        t.text = std::string_view(s + start, p - start);
        return;
    }
    if (c == '"') {
        ++p;
        while (p < n && s[p] != '"')
            p += s[p] == '\\' ? 2 : 1;
        pos_ = p;
        if (p >= n) {
            t.kind = Tok::Bad;
            return;
        }
        t.kind = Tok::String;
        t.text = std::string_view(s + start + 1, p - start - 1);
        pos_ = p + 1;
        return;
    }
    auto two = [&](char second) { return pos_ + 1 < s_.size() && s_[pos_ + 1] == second; };
    switch (c) {
    case '=':
        t.kind = two('=') ? Tok::Eq : Tok::Bad;
        pos_ += 2;
        return;
    case '!':
        t.kind = two('=') ? Tok::Ne : Tok::Bad;
        pos_ += 2;
        return;
    case '<':
        t.kind = two('=') ? Tok::Le : Tok::Lt;
        pos_ += two('=') ? 2 : 1;
        return;
    case '>':
        t.kind = two('=') ? Tok::Ge : Tok::Gt;
        pos_ += two('=') ? 2 : 1;
        return;
    case '|':
        t.kind = Tok::Pipe;
        break;
    case '(':
        t.kind = Tok::LParen;
        break;
    case ')':
        t.kind = Tok::RParen;
        break;
    case ',':
        t.kind = Tok::Comma;
        break;
    case '.':
        t.kind = Tok::Dot;
        break;
    default:
        t.kind = Tok::Bad;
        break;
    }
    ++pos_;
}

} // namespace tmpl
