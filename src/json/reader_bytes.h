// File: reader_bytes.h
//
// The byte classes of JSON text that the reader's files share, and the
// whitespace skip. Internal to src/json. Every search reads only the bytes
// of the object [begin, end) it is given (text/byte_search.h).
#pragma once

#include "text/byte_search.h"

namespace json::bytes {

// RFC 8259 §2: the four whitespace bytes.
inline constexpr text::ByteSet kSpace = {{' ', '\t', '\n', '\r'}, false};

// The indent after a line break.
inline constexpr text::ByteSet kIndent = {{' ', ' ', ' ', ' '}, false};

// Bytes that end the plain run inside a string: the closing quote, an
// escape, a raw control (an error) and the first byte of a non-ASCII sequence.
inline constexpr text::ByteSet kStringStops = {{'"', '\\', '\\', '\\'}, true};

// No byte above the space is whitespace.
inline bool aboveSpace(char c) { return static_cast<unsigned char>(c) > ' '; }

inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The first byte in [p, end) that is not whitespace, or end; [begin, end)
// holds p. Most tokens follow no whitespace, a lone space, or a line break
// and an indent of spaces, which are judged here; any other run is
// searched for as a whole.
[[gnu::always_inline]] inline const char* skipSpace(const char* begin, const char* p, const char* end) {
    if (p < end && aboveSpace(*p)) return p;
    if (end - p >= 2 && *p == ' ' && aboveSpace(p[1])) return p + 1;
    if (p < end && *p == '\n') {
        p = text::findNotIn(begin, p + 1, end, kIndent);
        if (p < end && aboveSpace(*p)) return p;
    }
    return text::findNotIn(p, p, end, kSpace);
}

} // namespace json::bytes
