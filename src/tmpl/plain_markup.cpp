// The walk over plain markup (HTML Living Standard, 13.2.5: the tag,
// attribute name and quoted value states, on the paths that come back to
// the data state as they left it).
#include "tmpl/plain_markup.h"

#include <array>
#include <bit>
#include <cstring>

#include "tmpl/scanner.h"
#include "tmpl/source_names.h"
#include "tmpl/utf8.h"

namespace tmpl {
namespace {

// HTML whitespace and the bytes that end an attribute name ("/", "=", ">");
// a tag name goes on past "=".
constexpr std::array<bool, 256> kNameStop = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\f', '\r', '/', '=', '>'})
        t[c] = true;
    return t;
}();

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isAsciiAlpha(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// The searches of the walk over s[0, n): each returns the first index >= p
// holding such a byte, or n.
class Searcher {
  public:
    Searcher(const char* s, size_t n) : s_(s), n_(n) {}
    size_t nextLt(size_t p) const { return findByte(s_, p, n_, '<'); }
    size_t nextQuote(size_t p) const { return findByte(s_, p, n_, '"'); }
    size_t nextStop(size_t p) const {
        return findNameStop(s_, p, n_, [](unsigned char c) { return kNameStop[c]; });
    }

  private:
    const char* s_;
    size_t n_;
};

// A common attribute name (source_names.h) at s[start] directly followed
// by "=", found in the eight bytes there at once: returns the index of the
// "=" and sets `kind`, or returns `start` when there is none. A hit needs
// no other check: every byte of a common name is a letter, and only a
// letter becomes one when its case bit is set.
inline size_t commonNameBeforeEquals(const char* s, size_t start, size_t n, AttrKind& kind) {
    if constexpr (std::endian::native != std::endian::little) return start;
    if (n - start < 8) return start;
    uint64_t w;
    std::memcpy(&w, s + start, sizeof w);
    // The first "=" byte: its top bit is the lowest one set (bytes past it may be flagged too).
    const uint64_t v = w ^ 0x3D3D3D3D3D3D3D3DULL;
    const uint64_t eq = (v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL;
    if (eq == 0) return start;
    const size_t len = static_cast<size_t>(__builtin_ctzll(eq)) >> 3;
    if (len == 0 || !commonAttribute(caseFoldedName(w, len), len, kind)) {
        kind = AttrKind::None;
        return start;
    }
    return start + len;
}

// The attributes of a start tag of an element whose content is markup,
// from s[k] (k < n: the byte that ended the tag name, or one between
// attributes). True, with k at the tag's ">", when each is valueless, or
// has a quoted value no lexer reads, or a quoted URL without "&" (the URL
// lexer, started at rest, cannot refuse on literal text and is put back to
// rest at the closing quote). False, with `stop` set, where the exact
// scanner must read on.
inline bool plainAttributes(const Searcher& ix, const char* s, size_t& k, size_t n, PlainStop& stop) {
    // Between attributes at k; after the "=" of an attribute of kind `kind` at k.
    auto inTag = [&] {
        stop = {k, State::Tag, AttrKind::None};
        return false;
    };
    auto beforeValue = [&](AttrKind kind) {
        stop = {k, State::BeforeValue, kind};
        return false;
    };
    for (;;) {
        char b = s[k];
        if (b == '>') return true;
        size_t start;
        if (b == ' ' && k + 1 < n && !kNameStop[static_cast<unsigned char>(s[k + 1])]) {
            // Usually one space and the next name.
            start = k + 1;
        } else {
            // Whitespace and "/" between attributes.
            while (isHtmlSpace(b) || b == '/') {
                if (++k == n) return inTag();
                b = s[k];
            }
            if (b == '>') return true;
            // A name that starts with "=" is left to the exact scanner.
            if (b == '=') return inTag();
            start = k;
        }
        AttrKind kind = AttrKind::None;
        size_t nameEnd = commonNameBeforeEquals(s, start, n, kind);
        if (nameEnd == start) {
            nameEnd = ix.nextStop(start + 1);
            if (nameEnd == n) {
                k = start;
                return inTag();
            }
        }
        k = nameEnd;
        b = s[k];
        if (b == '=' && k + 1 < n && s[k + 1] == '"') {
            // Usually "=" and a double-quoted value.
            if (kind == AttrKind::None) kind = attrKindFromSource(s + start, nameEnd - start, n - start, Element::Other);
            size_t close;
            if (kind == AttrKind::Url) {
                close = findEitherByte(s, k + 2, n, '"', '&');
                if (close < n && s[close] != '"') close = n;
            } else {
                close = decodesValue(kind) ? n : ix.nextQuote(k + 2);
            }
            if (close == n) {
                ++k;
                return beforeValue(kind);
            }
            k = close + 1;
            if (k == n) return inTag();
            continue;
        }
        if (b != '=') {
            // "/" or ">" after the name, or whitespace and anything but "=": no value.
            if (!isHtmlSpace(b)) continue;
            do {
                if (++k == n) {
                    k = start;
                    return inTag();
                }
                b = s[k];
            } while (isHtmlSpace(b));
            if (b != '=') continue;
        }
        if (kind == AttrKind::None) kind = attrKindFromSource(s + start, nameEnd - start, n - start, Element::Other);
        do {
            if (++k == n) return beforeValue(kind);
            b = s[k];
        } while (isHtmlSpace(b));
        size_t close = n;
        if (b == '"') {
            if (kind == AttrKind::Url) {
                close = findEitherByte(s, k + 1, n, '"', '&');
                if (close < n && s[close] != '"') close = n;
            } else if (!decodesValue(kind)) {
                close = ix.nextQuote(k + 1);
            }
        } else if (b == '\'') {
            if (kind == AttrKind::Url) {
                close = findEitherByte(s, k + 1, n, '\'', '&');
                if (close < n && s[close] != '\'') close = n;
            } else if (!decodesValue(kind)) {
                close = findByte(s, k + 1, n, '\'');
            }
        } else if (b == '>') {
            return true; // "name=" closed by the tag's end: no value
        }
        // An unquoted value, a value a lexer reads, a character reference
        // in a URL or a value the text cuts off: the exact scanner reads it.
        if (close == n) return beforeValue(kind);
        k = close + 1;
        if (k == n) return inTag();
    }
}

} // namespace

PlainStop skipPlainMarkup(const char* s, size_t i, size_t n) {
    size_t lt = findByte(s, i, n, '<');
    if (lt == n) return {n};
    const Searcher ix(s, n);
    PlainStop stop;
    for (;;) {
        // s[lt] is "<" in element text. "<" or "</" and an ASCII letter open a tag.
        if (n - lt < 3) return {lt};
        size_t k;
        if (s[lt + 1] == '/') {
            // An end tag whose name ">" ends: it reads no element.
            if (!isAsciiAlpha(s[lt + 2])) return {lt};
            k = ix.nextStop(lt + 3);
            if (k == n || s[k] != '>') return {lt};
        } else {
            if (!isAsciiAlpha(s[lt + 1])) return {lt};
            k = ix.nextStop(lt + 2);
            if (k == n) return {lt};
            // "=" would go on with the name.
            if (s[k] == '=') return {lt};
            const Element elem = elementFromSource(s + lt + 1, k - lt - 1);
            if (elem != Element::Other) return {k, State::TagName, AttrKind::None, elem, static_cast<uint8_t>(k - lt)};
            if (!plainAttributes(ix, s, k, n, stop)) return stop;
        }
        // Tags often follow each other at once.
        lt = k + 1;
        if (lt == n) return {n};
        if (s[lt] != '<') {
            lt = ix.nextLt(lt + 1);
            if (lt == n) return {n};
        }
    }
}

} // namespace tmpl
