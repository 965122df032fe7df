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
    while (pos_ < s_.size() && isSpace(s_[pos_]))
        ++pos_;
    t = Token{};
    t.offset = base_ + pos_;
    if (pos_ >= s_.size()) return;
    char c = s_[pos_];
    size_t start = pos_;
    if (isNameStart(c)) {
        while (pos_ < s_.size() && (charClass(s_[pos_]) & (kNameStart | kDigit)))
            ++pos_;
        t.kind = Tok::Name;
        t.text = s_.substr(start, pos_ - start);
        return;
    }
    if (isDigit(c) || (c == '-' && pos_ + 1 < s_.size() && isDigit(s_[pos_ + 1]))) {
        ++pos_;
        while (pos_ < s_.size() && isDigit(s_[pos_]))
            ++pos_;
        t.kind = Tok::Integer;
        t.text = s_.substr(start, pos_ - start);
        return;
    }
    if (c == '"') {
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"')
            pos_ += s_[pos_] == '\\' ? 2 : 1;
        if (pos_ >= s_.size()) {
            t.kind = Tok::Bad;
            return;
        }
        t.kind = Tok::String;
        t.text = s_.substr(start + 1, pos_ - start - 1);
        ++pos_;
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
