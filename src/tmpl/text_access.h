// File: text_access.h
//
// The byte searches and the character reader the template's lexer, parser,
// scanners and escapers share, in the index terms they are written in.
// They are thin forms of src/text's one byte search (text::findIn, the only
// SIMD of the code base) and its one UTF-8 decoder; none reads outside
// s[0, n). Private to the template engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/byte_search.h"
#include "text/utf8.h"

namespace tmpl {

// The character at s[0, n) (n >= 1), with its length in `len`: U+FFFD of
// length 1 where no valid UTF-8 sequence starts, so an error never
// swallows the byte that revealed it.
inline uint32_t decodeUtf8(const char* s, size_t n, size_t& len) {
    char32_t cp = text::kReplacementChar;
    len = text::decodeUtf8(reinterpret_cast<const unsigned char*>(s), n, cp);
    if (len == 0) len = 1;
    return cp;
}

// The index of the first of the bytes a, b, c, e in s[i, n) (i <= n), or n.
inline size_t findAnyOf4(const char* s, size_t i, size_t n, char a, char b, char c, char e) {
    return static_cast<size_t>(text::findIn(s, s + i, s + n, text::ByteSet{{a, b, c, e}, false}) - s);
}

// The index of the first `a` or `b` in s[i, n) (i <= n), or n.
inline size_t findEitherByte(const char* s, size_t i, size_t n, char a, char b) { return findAnyOf4(s, i, n, a, b, b, b); }

// The index of the first `c` in s[i, n) (i <= n), or n.
inline size_t findByte(const char* s, size_t i, size_t n, char c) { return findAnyOf4(s, i, n, c, c, c, c); }

} // namespace tmpl
