// File: utf8.h
//
// UTF-8 decoding as browsers do it (WHATWG Encoding, "UTF-8 decoder"):
// overlong forms, surrogates and code points past U+10FFFF are errors, and
// an error never swallows the byte that revealed it. Also the byte search
// the parser and the analysis share. Private to the template engine.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tmpl {

// Decodes the character at s[0..n) (n >= 1). Returns it and sets `len` to
// its length; an invalid sequence gives U+FFFD and len 1.
inline uint32_t decodeUtf8(const char* s, size_t n, size_t& len) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    len = 1;
    if (c < 0x80) return c;
    int extra;
    uint32_t cp;
    unsigned char lower = 0x80, upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lower = 0xA0;
        if (c == 0xED) upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
        if (c == 0xF0) lower = 0x90;
        if (c == 0xF4) upper = 0x8F;
    } else {
        return 0xFFFD;
    }
    if (static_cast<size_t>(extra) >= n) return 0xFFFD;
    for (int i = 1; i <= extra; ++i) {
        unsigned char d = b(static_cast<size_t>(i));
        if (d < lower || d > upper) return 0xFFFD;
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (d & 0x3F);
    }
    len = static_cast<size_t>(extra) + 1;
    return cp;
}

// The index of the first `c` in s[i, n) (i <= n), or n. Inline and sixteen bytes a
// step: the runs between markup bytes are short, where a library call
// costs more than the search. Reads nothing outside s[0, n): a last run
// shorter than sixteen bytes is read as the sixteen bytes ending at n
// when s holds that many, the bytes before i left out of the match.
inline size_t findByte(const char* s, size_t i, size_t n, char c) {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(c);
    while (n - i >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)));
        if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
        i += 16;
    }
    if (i < n && n >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)));
        m >>= 16 - (n - i); // bit k now stands for s[i + k]
        return m != 0 ? i + static_cast<size_t>(__builtin_ctz(m)) : n;
    }
#endif
    while (i < n && s[i] != c)
        ++i;
    return i;
}

// findByte() for runs that are mostly long (template text between tags):
// thirty-two bytes a step while that many remain, then as findByte().
inline size_t findByteInLongRun(const char* s, size_t i, size_t n, char c) {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(c);
    while (n - i >= 32) {
        __m128i lo = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), needle);
        __m128i hi = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16)), needle);
        if (_mm_movemask_epi8(_mm_or_si128(lo, hi)) != 0) {
            unsigned m = static_cast<unsigned>(_mm_movemask_epi8(lo)) | static_cast<unsigned>(_mm_movemask_epi8(hi)) << 16;
            return i + static_cast<size_t>(__builtin_ctz(m));
        }
        i += 32;
    }
#endif
    return findByte(s, i, n, c);
}

// The index of the first `a` or `b` in s[i, n) (i <= n), or n; as
// findByte(), sixteen bytes a step and reading nothing outside s[0, n).
inline size_t findEitherByte(const char* s, size_t i, size_t n, char a, char b) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
    while (n - i >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
        if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
        i += 16;
    }
    if (i < n && n >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
        m >>= 16 - (n - i); // bit k now stands for s[i + k]
        return m != 0 ? i + static_cast<size_t>(__builtin_ctz(m)) : n;
    }
#endif
    while (i < n && s[i] != a && s[i] != b)
        ++i;
    return i;
}

// The index of the first of the bytes a, b, c, e in s[i, n) (i <= n), or n;
// as findByte(), sixteen bytes a step and reading nothing outside s[0, n).
inline size_t findAnyOf4(const char* s, size_t i, size_t n, char a, char b, char c, char e) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), ve = _mm_set1_epi8(e);
    auto matches = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i r = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, ve)));
        return static_cast<unsigned>(_mm_movemask_epi8(r));
    };
    while (n - i >= 16) {
        unsigned m = matches(s + i);
        if (m != 0) return i + static_cast<size_t>(__builtin_ctz(m));
        i += 16;
    }
    if (i < n && n >= 16) {
        unsigned m = matches(s + n - 16) >> (16 - (n - i)); // bit k stands for s[i + k]
        return m != 0 ? i + static_cast<size_t>(__builtin_ctz(m)) : n;
    }
#endif
    while (i < n && s[i] != a && s[i] != b && s[i] != c && s[i] != e)
        ++i;
    return i;
}

} // namespace tmpl
