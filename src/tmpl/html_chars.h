// File: html_chars.h
//
// The character classes the HTML tokenizer is written in terms of, kept in
// one place for the scanner, the character-reference reader and the CSS,
// URL and srcset lexers. Private to the template engine.
#pragma once

#include <cstdint>

namespace tmpl {

// HTML whitespace: tab, LF, FF, CR (which input preprocessing makes an LF)
// and space. Takes a code point; a byte above 0x7F, signed or not, is none.
constexpr bool isHtmlSpace(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII lower case; every other byte unchanged.
constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace tmpl
