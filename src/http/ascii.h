// File: ascii.h
//
// Letter case of protocol text (field names, tokens, media types, file-name
// extensions): only the ASCII letters A-Z and a-z change case; every other
// byte, UTF-8 included, matches only itself.
#pragma once

#include <cstddef>
#include <string_view>

namespace http {

// `c` with A-Z mapped to a-z; every other byte unchanged.
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `a` and `b` have the same length and differ at most in the
// letter case of ASCII letters.
constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

}  // namespace http
