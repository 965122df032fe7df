// File: lexer.h
//
// Tokens inside a {{ }} or {% %} tag: names, string and integer literals,
// comparison operators, "|", parentheses, "," and ".". Private to the
// template engine; the parser reads them one at a time.
//
// A token is a kind and a place in the source text: the parser works out
// its offset only when it reports a failure there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tmpl {

enum class Tok : uint8_t { End, Name, String, Integer, Eq, Ne, Lt, Le, Gt, Ge, Pipe, LParen, RParen, Comma, Dot, Bad };

// TagLexer::next() writes the kind, length and place of every token, so a
// token is not cleared first (a token is never read before it is lexed);
// `escapes` is written for strings only.
struct Token {
    Tok kind;
    bool escapes = false; // String: the body holds a backslash
    uint32_t length;      // Name, Integer: bytes from `at`; String: bytes between the quotes
    const char* at;       // the token's first byte (a String's opening quote; End: the closing delimiter)

    // Name: the name; String: the raw body between quotes; Integer: the digits.
    std::string_view text() const { return std::string_view(at + (kind == Tok::String ? 1 : 0), length); }
};

class TagLexer {
  public:
    TagLexer() = default;

    // Starts on a tag body at `p`. The body ends where a token would start
    // with `close` followed by '}' (the tag's closing delimiter, read as
    // End); `end` is the end of the text, which no token passes. Reaching
    // `end` gives Bad: a tag that never closes never parses.
    void reset(const char* p, const char* end, char close) {
        p_ = p;
        end_ = end;
        close_ = close;
    }
    // Where the next token is looked for: after an End, the closing delimiter.
    const char* position() const { return p_; }
    // Moves to `p`, a token's start (or the closing delimiter) met by a
    // reader that read ahead of the lexer.
    void seek(const char* p) { p_ = p; }
    // The end of the text and the tag's closing byte, as given to reset().
    const char* end() const { return end_; }
    char close() const { return close_; }

    // The byte classes tokens are read by, for readers that read ahead.
    static bool isSpace(char c) { return (charClass(c) & kSpace) != 0; }
    static bool isNameStart(char c) { return (charClass(c) & kNameStart) != 0; }
    static bool isNameByte(char c) { return (charClass(c) & (kNameStart | kDigit)) != 0; }
    static bool isDigit(char c) { return (charClass(c) & kDigit) != 0; }

    // The next token; End at the closing delimiter, Bad for a character or
    // an unterminated string that starts no token.
    Token next() {
        Token t;
        next(t);
        return t;
    }
    // The same, written into `t`.
    void next(Token& t) {
        const char* p = p_;
        const char* const e = end_;
        while (p < e && isSpace(*p))
            ++p;
        t.at = p;
        t.length = 0;
        p_ = p;
        if (p < e && isNameStart(*p)) {
            const char* q = nameEnd(p + 1, e);
            p_ = q;
            t.kind = Tok::Name;
            t.length = static_cast<uint32_t>(q - p);
            return;
        }
        // The end of the body: the position stays on the closing delimiter.
        if (e - p >= 2 && p[0] == close_ && p[1] == '}') {
            t.kind = Tok::End;
            return;
        }
        nextOther(t);
    }

    // One past the last name byte (letter, digit or '_') of the run from q;
    // never past `end`.
    static const char* nameEnd(const char* q, const char* end) {
        while (q < end && isNameByte(*q))
            ++q;
        return q;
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

    // Any token but a name or End, at p_ (spaces already passed, t.at set).
    void nextOther(Token& t);

    const char* p_ = nullptr;
    const char* end_ = nullptr;
    char close_ = '}';
};

} // namespace tmpl
