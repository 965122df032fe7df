// File: utf8.h
//
// UTF-8 decoding and encoding, the one decoder of the code base. A byte
// begins a valid sequence only when the whole sequence is well formed:
// shortest form, no surrogate code points, nothing above U+10FFFF
// (RFC 3629 §4). Text that is not valid is taken one byte at a time: each
// byte that begins no valid sequence stands for one U+FFFD, so "C0 AF" is
// two replacements and an error never swallows the byte that revealed it.
//
//   char32_t cp;
//   size_t len = text::decodeUtf8(p, n, cp);
//   if (len == 0) { cp = text::kReplacementChar; len = 1; }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementChar = 0xFFFD;
// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Length (1 to 4) of the valid sequence at the start of `p`, which holds `n`
// bytes (n >= 1); stores its code point in `cp`. Returns 0, leaving `cp` as
// it was, when the first byte begins no valid sequence (also when the
// sequence is cut short by the end of `p`). Reads only p[0, n).
inline size_t decodeUtf8(const unsigned char* p, size_t n, char32_t& cp) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if (b0 < 0xC2 || b0 > 0xF4) return 0;
    if (b0 < 0xE0) {
        if (n < 2 || (p[1] & 0xC0) != 0x80) return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    // Allowed range of the second byte (RFC 3629 §4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) {
        lo = 0xA0;
    } else if (b0 == 0xED) {
        hi = 0x9F;
    } else if (b0 == 0xF0) {
        lo = 0x90;
    } else if (b0 == 0xF4) {
        hi = 0x8F;
    }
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

// True when every byte of `s` belongs to a valid sequence.
inline bool validUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    char32_t cp;
    for (size_t i = 0; i < s.size();) {
        const size_t len = decodeUtf8(p + i, s.size() - i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// Appends the UTF-8 form of `cp` (at most U+10FFFF, not a surrogate).
inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    } else if (cp < 0x10000) {
        const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    } else {
        const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    }
}

} // namespace text
