// File: byte_search.h
//
// The search for the first byte of a set in a run of text: the one place
// that uses SIMD. findIn() and findNotIn() judge sixteen bytes a step with
// SSE2 on x86-64; objects shorter than that, and every object in other
// builds, go to the plain search, a loop over the bytes one at a time that
// every build compiles. Tests compare the two at every length, alignment
// and stop position.
//
// Guarantees: only bytes of the object [begin, end) that `p` lies in are
// read. A last run shorter than sixteen bytes is judged as the sixteen bytes
// that end at `end` when the object holds that many, the bytes before `p`
// left out of the match; otherwise byte by byte.
//
//   constexpr text::ByteSet kQuote = {{'"', '"', '"', '"'}, false};
//   const char* q = text::findIn(s.data(), p, s.data() + s.size(), kQuote);
#pragma once

#include <array>
#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

// A set of bytes: up to four listed ones (repeat one to list fewer), and,
// when `controlsAndNonAscii`, every byte below 0x20 and every byte from 0x80.
struct ByteSet {
    std::array<char, 4> listed;
    bool controlsAndNonAscii;

    constexpr bool contains(char c) const {
        const auto u = static_cast<unsigned char>(c);
        if (controlsAndNonAscii && (u < 0x20 || u >= 0x80)) return true;
        return c == listed[0] || c == listed[1] || c == listed[2] || c == listed[3];
    }
};

// The first byte in [p, end) whose membership in `set` is `member`, or end.
// The reference search: one byte at a time.
inline const char* findPlain(const char* p, const char* end, const ByteSet& set, bool member) {
    while (p < end && set.contains(*p) != member)
        ++p;
    return p;
}

#if defined(__SSE2__)
// Bit k set when byte k of the sixteen at `at` belongs to `set`.
[[gnu::always_inline]] inline unsigned blockMembers(const char* at, const ByteSet& set) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(set.listed[0])),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8(set.listed[1]))),
                               _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(set.listed[2])),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8(set.listed[3]))));
    // As signed bytes, both controls and bytes from 0x80 are below 0x20.
    if (set.controlsAndNonAscii) hit = _mm_or_si128(hit, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// findPlain() sixteen bytes a step, on an object [begin, end) of at least
// sixteen bytes.
[[gnu::always_inline]] inline const char* findBlocks(const char* p, const char* end, const ByteSet& set, bool member) {
    const unsigned flip = member ? 0 : 0xFFFF;
    const char* last = end - 16; // the last whole block's start, within the object
    while (p <= last) {
        const unsigned found = blockMembers(p, set) ^ flip;
        if (found != 0) return p + std::countr_zero(found);
        p += 16;
    }
    if (p == end) return end;
    const auto left = static_cast<unsigned>(end - p);
    const unsigned found = (blockMembers(end - 16, set) ^ flip) >> (16 - left); // bit k: p[k]
    return found != 0 ? p + std::countr_zero(found) : end;
}
#endif

// The first byte in [p, end) that belongs to `set`, or end; [begin, end)
// is the object `p` lies in.
[[gnu::always_inline]] inline const char* findIn([[maybe_unused]] const char* begin, const char* p, const char* end, const ByteSet& set) {
#if defined(__SSE2__)
    if (end - begin >= 16) return findBlocks(p, end, set, true);
#endif
    return findPlain(p, end, set, true);
}

// The first byte in [p, end) that does not belong to `set`, or end.
[[gnu::always_inline]] inline const char* findNotIn([[maybe_unused]] const char* begin, const char* p, const char* end, const ByteSet& set) {
#if defined(__SSE2__)
    if (end - begin >= 16) return findBlocks(p, end, set, false);
#endif
    return findPlain(p, end, set, false);
}

} // namespace text
