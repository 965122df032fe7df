// File: source_names.h
//
// Tag and attribute names classified straight from the template's bytes,
// without the name buffer: ASCII lower case, the common attribute names
// found with one multiply, and the element and attribute kinds the
// scanner's finishTagName() and finishAttrName() would give the same
// name. Private to the template engine.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tmpl/context.h"
#include "tmpl/scanner.h"

namespace tmpl {

// The index of the first byte of s[i, n) (i <= n) for which `stop` holds,
// or n. Names are short: four bytes a step without a bound check between
// them does better here than a vector search, whose setup costs more than
// the few bytes it skips.
template <class Stop> [[gnu::always_inline]] inline size_t findNameStop(const char* s, size_t i, size_t n, Stop stop) {
    auto at = [&](size_t k) { return stop(static_cast<unsigned char>(s[k])); };
    while (n - i >= 4) {
        if (at(i)) return i;
        if (at(i + 1)) return i + 1;
        if (at(i + 2)) return i + 2;
        if (at(i + 3)) return i + 3;
        i += 4;
    }
    while (i < n && !at(i))
        ++i;
    return i;
}

// ASCII lower case of every byte.
inline constexpr std::array<char, 256> kLower = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return t;
}();

// The attribute names most pages use, found with one multiply: their
// first eight bytes (zero past the name) times kNameHash, top five bits,
// pick one of 32 slots. No two of these names share a slot: building the
// table fails to compile otherwise. Outside script elements each has the
// kind classifyAttribute() gives it.
struct CommonName {
    uint64_t word = 0;
    uint8_t len = 0;
    AttrKind kind = AttrKind::None;
};

inline constexpr uint64_t kNameHash = 0x9f7a7dafb43adc4fULL;

constexpr uint64_t nameWord(std::string_view n) {
    uint64_t w = 0;
    for (size_t i = 0; i < n.size(); ++i)
        w |= static_cast<uint64_t>(static_cast<unsigned char>(n[i])) << (8 * i);
    return w;
}

constexpr size_t nameSlot(uint64_t w) { return static_cast<size_t>((w * kNameHash) >> 59); }

inline constexpr std::array<CommonName, 32> kCommonNames = [] {
    struct Named {
        std::string_view name;
        AttrKind kind;
    };
    constexpr Named kNames[] = {
        {"id", AttrKind::Plain},      {"alt", AttrKind::Plain},   {"rel", AttrKind::Plain},    {"name", AttrKind::Plain},
        {"lang", AttrKind::Plain},    {"role", AttrKind::Plain},  {"type", AttrKind::Plain},   {"class", AttrKind::Plain},
        {"title", AttrKind::Plain},   {"width", AttrKind::Plain}, {"height", AttrKind::Plain}, {"content", AttrKind::Plain},
        {"charset", AttrKind::Plain}, {"loading", AttrKind::Plain}, {"for", AttrKind::Plain}, {"target", AttrKind::Plain},
        {"hidden", AttrKind::Plain},  {"method", AttrKind::Plain},  {"href", AttrKind::Url},  {"src", AttrKind::Url},
    };
    std::array<CommonName, 32> t{};
    for (const Named& n : kNames) {
        for (char ch : n.name) {
            if (ch < 'a' || ch > 'z') throw "a common attribute name holds a byte other than a lower-case letter";
        }
        CommonName& slot = t[nameSlot(nameWord(n.name))];
        if (slot.len != 0) throw "two common attribute names share a slot";
        slot = {nameWord(n.name), static_cast<uint8_t>(n.name.size()), n.kind};
    }
    return t;
}();

// Looks up a name of `len` bytes (at most eight) whose bytes, zero past
// the name, form `w` among the common names. `w` is the lower-cased name,
// or any word that equals a common name's only when the name does.
inline bool commonAttribute(uint64_t w, size_t len, AttrKind& kind) {
    const CommonName& e = kCommonNames[nameSlot(w)];
    if (e.word != w || e.len != len) return false;
    kind = e.kind;
    return true;
}

// The element finishTagName() gives the start tag name s[0, len), read
// straight from the source. Only the names classifyElement() knows name an
// element with content of its own.
inline Element elementFromSource(const char* s, size_t len) {
    // The lengths (3, 5 to 9) and first letters of those names, tested first.
    constexpr unsigned kLengths = 1u << 3 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 9;
    if (len > 9 || !((kLengths >> len) & 1u)) return Element::Other;
    const char first = kLower[static_cast<unsigned char>(s[0])];
    if (first != 's' && first != 't' && first != 'x' && first != 'i' && first != 'n' && first != 'p') return Element::Other;
    char buf[9];
    for (size_t k = 0; k < len; ++k)
        buf[k] = kLower[static_cast<unsigned char>(s[k])];
    return classifyElement(std::string_view(buf, len), false);
}

// Every common name is lower-case ASCII letters, so setting the 0x20 bit of
// each byte, rather than lower-casing, matches the same names: only a letter
// or its upper case gains that letter.
inline constexpr uint64_t kCaseBits = 0x2020202020202020ULL;

// The first `len` bytes of `w` with the case bit set, the rest zero. A
// name of one to eight bytes keeps the shift below 64.
inline uint64_t caseFoldedName(uint64_t w, size_t len) { return (w | kCaseBits) & (~uint64_t{0} >> (64 - 8 * len)); }

// attrKindFromSource() past the names it looks up at once. Out of line
// (classify.cpp): the usual names never come here, and the buffer it needs
// would otherwise weigh on the loops that call it.
AttrKind attrKindFromSourceSlow(const char* s, size_t len, Element elem);

// The kind finishAttrName() gives the attribute name s[0, len) of a start
// tag (len >= 1), read straight from the source; `avail` bytes from s on
// may be read.
inline AttrKind attrKindFromSource(const char* s, size_t len, size_t avail, Element elem) {
    if constexpr (std::endian::native == std::endian::little) {
        if (len <= 8 && avail >= 8 && elem != Element::Script) {
            uint64_t w;
            std::memcpy(&w, s, 8);
            AttrKind k;
            if (commonAttribute(caseFoldedName(w, len), len, k)) return k;
        }
    }
    return attrKindFromSourceSlow(s, len, elem);
}

} // namespace tmpl
