// File: html_chars.h
//
// The character classes the HTML tokenizer is written in terms of, kept in
// one place for the scanner, the character-reference reader and the CSS,
// URL and srcset lexers. Private to the template engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tmpl {

// HTML whitespace: tab, LF, FF, CR (which input preprocessing makes an LF)
// and space. Takes a code point; a byte above 0x7F, signed or not, is none.
constexpr bool isHtmlSpace(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII lower case of every byte: other bytes unchanged.
inline constexpr std::array<char, 256> kAsciiLower = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
}();

constexpr char asciiLower(char c) { return kAsciiLower[static_cast<unsigned char>(c)]; }

// Byte classes of the tag states, by byte: HTML whitespace, the bytes that
// end a tag name (whitespace, "/", ">"), those that end an attribute name
// (the same and "="), and those that matter in an end tag (">" and the quotes).
enum TagByte : uint8_t { kTagSpace = 1, kTagNameEnd = 2, kAttrNameEnd = 4, kEndTagStop = 8 };

inline constexpr std::array<uint8_t, 256> kTagByteClass = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\f', '\r'})
        t[c] = kTagSpace | kTagNameEnd | kAttrNameEnd;
    for (unsigned char c : {'/', '>'})
        t[c] = kTagNameEnd | kAttrNameEnd;
    t['='] = kAttrNameEnd;
    t['>'] |= kEndTagStop;
    t['"'] = t['\''] = kEndTagStop;
    return t;
}();

// Whether byte `c` is in any of the classes `mask`.
inline bool isTagByte(char c, uint8_t mask) { return (kTagByteClass[static_cast<unsigned char>(c)] & mask) != 0; }

// The first index at or after i (i <= n) whose byte is in none of `mask`'s classes, or n.
inline size_t skipTagBytes(const char* s, size_t i, size_t n, uint8_t mask) {
    while (i < n && isTagByte(s[i], mask))
        ++i;
    return i;
}

// The first index at or after i (i <= n) whose byte is in one of `mask`'s classes, or n.
inline size_t findTagByte(const char* s, size_t i, size_t n, uint8_t mask) {
    while (i < n && !isTagByte(s[i], mask))
        ++i;
    return i;
}

} // namespace tmpl
