// File: utf8.h
//
// UTF-8 decoding shared by the JSON reader and writer (and by callers that
// must treat text the same way). A byte counts as the start of a valid
// sequence only when the whole sequence is well formed: shortest form, no
// surrogate code points, nothing above U+10FFFF (RFC 3629 §4). Text that is
// not valid is handled one byte at a time: each byte that does not begin a
// valid sequence stands for one U+FFFD, so "C0 AF" is two replacements.
// Also the scan for the plain run of a JSON string, which readers of JSON
// text share.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json {

// Bytes that end the plain run inside a JSON string: the closing quote, an
// escape, a raw control (an error) and the first byte of a non-ASCII sequence.
inline constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    for (int c = 0x80; c < 0x100; ++c)
        t[c] = true;
    return t;
}();

// The first byte in [p, end) that kStringStop marks, or end. Whole blocks
// are judged at once while they fit: sixteen bytes with SSE2, eight as one
// word otherwise, the rest one by one.
[[gnu::always_inline]] inline const char* plainRunEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // As signed bytes, both controls and bytes >= 0x80 are below 0x20.
        const __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // A byte is flagged when it is '"', '\\', below 0x20 or at least
        // 0x80. A borrow in the subtractions can flag a byte only above one
        // flagged rightly, so the lowest flag is exact.
        constexpr uint64_t kOnes = 0x0101010101010101ULL;
        constexpr uint64_t kHigh = 0x8080808080808080ULL;
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            const uint64_t q = w ^ (kOnes * '"');
            const uint64_t b = w ^ (kOnes * '\\');
            const uint64_t stops = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w) | w;
            const uint64_t flags = stops & kHigh;
            if (flags != 0) return p + (std::countr_zero(flags) >> 3);
            p += 8;
        }
    }
    while (p < end && !kStringStop[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

inline constexpr char32_t kReplacementChar = 0xFFFD;
// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Length (2 to 4) of the valid multi-byte sequence at the start of `p`, which
// holds `n` bytes (n >= 1) and begins with a byte >= 0x80; stores its code
// point in `cp`. Returns 0 when the first byte does not begin a valid
// sequence (also when the sequence is cut short by the end of `p`).
inline size_t decodeUtf8Sequence(const unsigned char* p, size_t n, char32_t& cp) {
    unsigned char b0 = p[0];
    if (b0 < 0xC2 || b0 > 0xF4) return 0;
    if (b0 < 0xE0) {
        if (n < 2 || (p[1] & 0xC0) != 0x80) return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    // Allowed range of the second byte (RFC 3629 §4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0)
        lo = 0xA0;
    else if (b0 == 0xED)
        hi = 0x9F;
    else if (b0 == 0xF0)
        lo = 0x90;
    else if (b0 == 0xF4)
        hi = 0x8F;
    if (n < 2 || p[1] < lo || p[1] > hi) return 0;
    if (n < 3 || (p[2] & 0xC0) != 0x80) return 0;
    if (b0 < 0xF0) {
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (n < 4 || (p[3] & 0xC0) != 0x80) return 0;
    cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
}

// Appends the UTF-8 form of `cp` (at most U+10FFFF, not a surrogate).
inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    } else if (cp < 0x10000) {
        char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    } else {
        char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                     static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    }
}

} // namespace json
