// File: byte_search.h
//
// The search for the first byte of a set in a run of text: the one place
// that uses SIMD. findIn() and findNotIn() judge sixteen bytes a step with
// SSE2 on x86-64; objects shorter than that, and every object in other
// builds, go to the plain search, a loop over the bytes one at a time that
// every build compiles. findFirstOf() and copyUntilFirstOf(), for a class
// of up to sixteen bytes (ByteClass), judge sixteen bytes a step with the
// compiler's generic vectors, which every build compiles. Tests compare
// each search with its plain twin at every length, alignment and stop
// position.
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
#include <cstdint>
#include <cstring>
#include <string_view>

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

// The search for the first byte of a class of up to sixteen bytes, and the
// copy of the text up to it: findFirstOf() and copyUntilFirstOf() compare
// whole blocks with the compiler's generic vector types, so every build
// compiles the same code on every target; their ...Plain() twins are the
// byte-by-byte loops they must agree with, and also serve texts too short
// for one block. None reads outside s[0, n).

// A set of at most kMaxBytes distinct bytes.
class ByteClass {
  public:
    static constexpr size_t kMaxBytes = 16;

    // `bytes` holds at most kMaxBytes bytes.
    constexpr explicit ByteClass(std::string_view bytes) {
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (member_[b]) continue;
            member_[b] = true;
            bytes_[size_++] = b;
        }
        while (member_[filler_])
            ++filler_;
    }
    constexpr bool contains(unsigned char c) const { return member_[c]; }
    constexpr size_t size() const { return size_; }
    constexpr unsigned char operator[](size_t i) const { return bytes_[i]; }
    // A byte outside the set.
    constexpr unsigned char filler() const { return filler_; }

  private:
    bool member_[256] = {};
    unsigned char bytes_[kMaxBytes] = {};
    size_t size_ = 0;
    unsigned char filler_ = 0;
};

// The index of the first byte of s[i, n) in `set`, or n (i <= n).
inline size_t findFirstOfPlain(const char* s, size_t i, size_t n, const ByteClass& set) {
    while (i < n && !set.contains(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// Copies s[i, n) to `dst` up to the first byte in `set`; returns that
// byte's index, or n (i <= n).
inline size_t copyUntilFirstOfPlain(const char* s, size_t i, size_t n, const ByteClass& set, char* dst) {
    for (; i < n && !set.contains(static_cast<unsigned char>(s[i])); ++i)
        *dst++ = s[i];
    return i;
}

namespace byte_class_detail {

using Block = unsigned char __attribute__((vector_size(16)));

inline Block load(const char* p) {
    Block b;
    std::memcpy(&b, p, sizeof b);
    return b;
}

// Lanes of `b` holding a byte of `set`: 0xFF there, 0 elsewhere.
inline Block hits(Block b, const ByteClass& set) {
    Block any = {};
    for (size_t k = 0; k < set.size(); ++k)
        any |= reinterpret_cast<Block>(b == set[k]);
    return any;
}

// The n (< 16) bytes at p in the first lanes of a block, `filler` in the
// others. Reads only p[0, n).
inline Block loadShort(const char* p, size_t n, unsigned char filler) {
    unsigned char lanes[16];
    std::memset(lanes, filler, sizeof lanes);
    if (n >= 8) {
        std::memcpy(lanes + n - 8, p + n - 8, 8);
        std::memcpy(lanes, p, 8);
    } else if (n >= 4) {
        std::memcpy(lanes + n - 4, p + n - 4, 4);
        std::memcpy(lanes, p, 4);
    } else if (n > 0) {
        lanes[n - 1] = static_cast<unsigned char>(p[n - 1]);
        lanes[n / 2] = static_cast<unsigned char>(p[n / 2]);
        lanes[0] = static_cast<unsigned char>(p[0]);
    }
    Block b;
    std::memcpy(&b, lanes, sizeof b);
    return b;
}

inline void store(char* p, Block b) { std::memcpy(p, &b, sizeof b); }

// The first lane set in `m` (a hits() result), or 16 when none is.
inline size_t firstLane(Block m) {
    uint64_t half[2];
    std::memcpy(half, &m, sizeof half);
    for (size_t h = 0; h < 2; ++h) {
        if (half[h] == 0) continue;
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(half[h]) : std::countl_zero(half[h]);
        return h * 8 + static_cast<size_t>(bit) / 8;
    }
    return 16;
}

} // namespace byte_class_detail

// The index of the first byte of s[i, n) in `set`, or n (i <= n): exactly
// findFirstOfPlain(s, i, n, set).
inline size_t findFirstOf(const char* s, size_t i, size_t n, const ByteClass& set) {
    using namespace byte_class_detail;
    if (n - i < 16) {
        const size_t lane = firstLane(hits(loadShort(s + i, n - i, set.filler()), set));
        return lane < 16 ? i + lane : n;
    }
    for (; n - i >= 16; i += 16) {
        const size_t lane = firstLane(hits(load(s + i), set));
        if (lane < 16) return i + lane;
    }
    if (i == n) return n;
    // The last block is the sixteen bytes ending at n; the lanes before i
    // were found clear already.
    const size_t lane = firstLane(hits(load(s + n - 16), set));
    return lane < 16 ? n - 16 + lane : n;
}

// copyUntilFirstOfPlain(s, i, n, set, dst), except that it may also write
// the 16 bytes of `dst` after the ones it copies: `dst` must have room for
// them.
inline size_t copyUntilFirstOf(const char* s, size_t i, size_t n, const ByteClass& set, char* dst) {
    using namespace byte_class_detail;
    const size_t start = i;
    if (n - start < 16) {
        const Block b = loadShort(s + i, n - i, set.filler());
        store(dst, b);
        const size_t lane = firstLane(hits(b, set));
        return lane < 16 ? i + lane : n;
    }
    for (; n - i >= 16; i += 16) {
        const Block b = load(s + i);
        store(dst + (i - start), b);
        const size_t lane = firstLane(hits(b, set));
        if (lane < 16) return i + lane;
    }
    if (i == n) return n;
    // The last block is the sixteen bytes ending at n: its lanes before i
    // were found clear and copied already, so storing it whole rewrites
    // them with the same bytes.
    const Block b = load(s + n - 16);
    store(dst + (n - 16 - start), b);
    const size_t lane = firstLane(hits(b, set));
    return lane < 16 ? n - 16 + lane : n;
}

} // namespace text
