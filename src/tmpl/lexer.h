// File: lexer.h
//
// Tokens inside a {{ }} or {% %} tag: names, string and integer literals,
// comparison operators, "|", parentheses, "," and ".". Private to the
// template engine; the parser reads them one at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tmpl {

enum class Tok : uint8_t { End, Name, String, Integer, Eq, Ne, Lt, Le, Gt, Ge, Pipe, LParen, RParen, Comma, Dot, Bad };

struct Token {
    Tok kind = Tok::End;
    std::string_view text; // Name: the name; String: the raw body between quotes; Integer: the digits
    size_t offset = 0;     // in the template source
};

class TagLexer {
  public:
    // `body` is the text between the tag's delimiters, starting at `base` in the source.
    TagLexer(std::string_view body, size_t base) : s_(body), base_(base) {}

    // The next token; End at the end of the body, Bad for a character or
    // an unterminated string that starts no token.
    Token next() {
        Token t;
        next(t);
        return t;
    }
    // The same, written into `t`. Names, the commonest token, are read
    // inline; the rest out of line.
    void next(Token& t) {
        // Locals rather than members in the loops: the byte loads may alias
        // anything, so a member position would be written back on every byte.
        const char* s = s_.data();
        const size_t n = s_.size();
        size_t p = pos_;
        // Tokens are mostly one space apart: that space is stepped over without
        // a branch, and the loop after it rarely runs.
        p += static_cast<size_t>(p < n && s[p] == ' ');
        while (p < n && (charClass(s[p]) & kSpace))
            ++p;
        t.offset = base_ + p;
        if (p < n && (charClass(s[p]) & kNameStart)) {
            const size_t start = p;
            ++p;
            while (p < n && (charClass(s[p]) & (kNameStart | kDigit)))
                ++p;
            pos_ = p;
            t.kind = Tok::Name;
            t.text = std::string_view(s + start, p - start);
            return;
        }
        pos_ = p;
        if (p >= n) {
            // The end of the body, which every expression reaches.
            t.kind = Tok::End;
            t.text = {};
            return;
        }
        if (s[p] == '.') {
            // Field access, the commonest token after names.
            pos_ = p + 1;
            t.kind = Tok::Dot;
            t.text = {};
            return;
        }
        nextOther(t);
    }

  private:
    enum : uint8_t { kNameStart = 1, kDigit = 2, kSpace = 4 };
    static constexpr std::array<uint8_t, 256> kClass = [] {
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
    static uint8_t charClass(char c) { return kClass[static_cast<unsigned char>(c)]; }

    // Any token but a name or the end, at pos_ (spaces already passed, t.offset set).
    void nextOther(Token& t);

    std::string_view s_;
    size_t base_;
    size_t pos_ = 0;
};

} // namespace tmpl
