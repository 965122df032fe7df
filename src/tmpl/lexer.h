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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tmpl {

enum class Tok : uint8_t { End, Name, String, Integer, Eq, Ne, Lt, Le, Gt, Ge, Pipe, LParen, RParen, Comma, Dot, Bad };

// TagLexer::next() writes the kind, length and place of every token, so a
// token is not cleared first (a token is never read before it is lexed).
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
    // The same, written into `t`. Names, the commonest token, are read
    // inline; the rest out of line.
    void next(Token& t) {
        // Locals rather than members in the loops: the byte loads may alias
        // anything, so a member position would be written back on every byte.
        const char* p = p_;
        const char* const e = end_;
        if (e - p < kRoomy) {
            nextNearEnd(t);
            return;
        }
        // Tokens are mostly one space apart: that space is stepped over without
        // a branch, and the loop after it rarely runs. With kRoomy bytes left,
        // the bytes read up to a name's first need no bound checks.
        p += static_cast<size_t>(*p == ' ');
        uint8_t cls = charClass(*p);
        if (cls & kSpace) {
            do
                ++p;
            while (p < e && (charClass(*p) & kSpace));
            if (e - p < kRoomy) {
                p_ = p;
                nextNearEnd(t);
                return;
            }
            cls = charClass(*p);
        }
        t.at = p;
        if (cls & kNameStart) {
            const char* q = nameEnd(p + 1, e);
            p_ = q;
            t.kind = Tok::Name;
            t.length = static_cast<uint32_t>(q - p);
            return;
        }
        t.length = 0;
        p_ = p;
        if (p[0] == close_ && p[1] == '}') {
            // The end of the body, which every expression reaches; the
            // position stays on the delimiter.
            t.kind = Tok::End;
            return;
        }
        // "." "|" "(" ")" ",", one byte each.
        const Tok single = kSingle[static_cast<unsigned char>(*p)];
        if (single != Tok::End) {
            p_ = p + 1;
            t.kind = single;
            return;
        }
        nextOther(t);
    }

    // One past the last name byte (letter, digit or '_') of the run from q,
    // which has at least sixteen bytes before `end`; never past `end`.
    static const char* nameEnd(const char* q, const char* end) {
        // Most names are short: their bytes are tested one by one first.
        for (int i = 0; i < 8; ++i) {
            if (!(charClass(q[i]) & (kNameStart | kDigit))) return q + i;
        }
        q += 8;
#if defined(__SSE2__)
        // Sixteen bytes a step while that many remain: a byte is a letter
        // when (b | 0x20) is in 'a'..'z', a digit when b is in '0'..'9'
        // (each range shifted to start at -128 for a signed compare).
        const __m128i lowerBit = _mm_set1_epi8(0x20);
        const __m128i toLetters = _mm_set1_epi8(static_cast<char>(-'a' - 128));
        const __m128i letterLimit = _mm_set1_epi8(static_cast<char>(-128 + 26));
        const __m128i toDigits = _mm_set1_epi8(static_cast<char>(-'0' - 128));
        const __m128i digitLimit = _mm_set1_epi8(static_cast<char>(-128 + 10));
        const __m128i underscore = _mm_set1_epi8('_');
        while (end - q >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, lowerBit), toLetters), letterLimit);
            __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, toDigits), digitLimit);
            __m128i name = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(v, underscore));
            unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFFu;
            if (other != 0) return q + __builtin_ctz(other);
            q += 16;
        }
#endif
        while (q < end && (charClass(*q) & (kNameStart | kDigit)))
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
    // The one-byte tokens by their byte; End for every other byte.
    static constexpr std::array<Tok, 256> kSingle = [] {
        std::array<Tok, 256> t{};
        t['.'] = Tok::Dot;
        t['|'] = Tok::Pipe;
        t['('] = Tok::LParen;
        t[')'] = Tok::RParen;
        t[','] = Tok::Comma;
        return t;
    }();
    static uint8_t charClass(char c) { return kClass[static_cast<unsigned char>(c)]; }

    // Bytes left from which next() reads without bound checks.
    static constexpr std::ptrdiff_t kRoomy = 18;

    // next() within kRoomy bytes of the end, with every read checked.
    void nextNearEnd(Token& t);
    // Any token but a name, a dot or End, at p_ (spaces already passed, t.at set).
    void nextOther(Token& t);

    const char* p_ = nullptr;
    const char* end_ = nullptr;
    char close_ = '}';
};

} // namespace tmpl
