#include "tmpl/lexer.h"

#include <array>

namespace tmpl {
namespace {

enum : uint8_t { kNameStart = 1, kDigit = 2, kSpace = 4 };

constexpr std::array<uint8_t, 256> kClass = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = kNameStart;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = kNameStart;
    t['_'] = kNameStart;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = kDigit;
    for (unsigned char c : {' ', '\t', '\n', '\r', '\f'})
        t[c] = kSpace;
    return t;
}();

uint8_t charClass(char c) { return kClass[static_cast<unsigned char>(c)]; }
bool isNameStart(char c) { return charClass(c) & kNameStart; }
bool isDigit(char c) { return charClass(c) & kDigit; }
bool isSpace(char c) { return charClass(c) & kSpace; }

} // namespace

void TagLexer::next(Token& t) {
    // Locals rather than members in the loops: the byte loads may alias
    // anything, so a member position would be written back on every byte.
    const char* s = s_.data();
    const size_t n = s_.size();
    size_t p = pos_;
    // Tokens are mostly one space apart: that space is stepped over without
    // a branch, and the loop after it rarely runs.
    p += static_cast<size_t>(p < n && s[p] == ' ');
    while (p < n && isSpace(s[p]))
        ++p;
    t.kind = Tok::End;
    t.text = {};
    t.offset = base_ + p;
    pos_ = p;
    if (p >= n) return;
    char c = s[p];
    const size_t start = p;
    if (isNameStart(c)) {
        ++p;
        while (p < n && (charClass(s[p]) & (kNameStart | kDigit)))
            ++p;
        pos_ = p;
        t.kind = Tok::Name;
        t.text = std::string_view(s + start, p - start);
        return;
    }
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
