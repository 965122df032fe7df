// The walk over plain markup (HTML Living Standard, 13.2.5: the tag,
// attribute name and quoted value states, on the paths that come back to
// the data state as they left it).
#include "tmpl/plain_markup.h"

#include <array>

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
    // Names are short: four bytes a step without a bound check between
    // them costs less than a vector search's setup.
    size_t nextStop(size_t p) const {
        auto stops = [&](size_t k) { return kNameStop[static_cast<unsigned char>(s_[k])]; };
        while (n_ - p >= 4) {
            if (stops(p)) return p;
            if (stops(p + 1)) return p + 1;
            if (stops(p + 2)) return p + 2;
            if (stops(p + 3)) return p + 3;
            p += 4;
        }
        while (p < n_ && !stops(p))
            ++p;
        return p;
    }

  private:
    const char* s_;
    size_t n_;
};

// The attributes of a start tag of an element whose content is markup,
// from s[k] (the byte that ended the tag name): true, with k at the tag's
// ">", when each is valueless, or has a quoted value no lexer reads, or a
// quoted URL without "&" (the URL lexer, started at rest, cannot refuse
// on literal text and is put back to rest at the closing quote). False
// when the exact scanner must read the tag.
inline bool plainAttributes(const Searcher& ix, const char* s, size_t& k, size_t n) {
    for (;;) {
        char b = s[k];
        if (b == '>') return true;
        if (b == ' ') {
            // The usual shape at once: one space, a name, "=" and a
            // double-quoted value.
            const size_t start = k + 1;
            const size_t nameEnd = ix.nextStop(start);
            if (nameEnd > start && nameEnd + 1 < n && s[nameEnd] == '=' && s[nameEnd + 1] == '"') {
                const AttrKind kind = attrKindFromSource(s + start, nameEnd - start, n - start, Element::Other);
                size_t close;
                if (kind == AttrKind::Url) {
                    close = findEitherByte(s, nameEnd + 2, n, '"', '&');
                    if (close == n || s[close] != '"') return false;
                } else {
                    if (decodesValue(kind)) return false;
                    close = ix.nextQuote(nameEnd + 2);
                }
                k = close + 1;
                if (k >= n) return false;
                continue;
            }
        }
        while (isHtmlSpace(b)) {
            if (++k == n) return false;
            b = s[k];
        }
        if (b == '>') return true;
        if (b == '/') {
            if (++k == n) return false;
            continue;
        }
        // An attribute name; one that starts with "=" is left to the exact scanner.
        if (b == '=') return false;
        const size_t start = k;
        const size_t nameEnd = ix.nextStop(k + 1);
        if (nameEnd == n) return false;
        k = nameEnd;
        b = s[k];
        if (b != '=') {
            // "/" or ">" after the name, or whitespace and anything but "=": no value.
            if (!isHtmlSpace(b)) continue;
            do {
                if (++k == n) return false;
                b = s[k];
            } while (isHtmlSpace(b));
            if (b != '=') continue;
        }
        const AttrKind kind = attrKindFromSource(s + start, nameEnd - start, n - start, Element::Other);
        do {
            if (++k == n) return false;
            b = s[k];
        } while (isHtmlSpace(b));
        if (b == '>') return true; // "name=" closed by the tag's end: no value
        if (b != '"' && b != '\'') return false;
        size_t close;
        if (kind == AttrKind::Url) {
            close = findEitherByte(s, k + 1, n, b, '&');
            if (close == n || s[close] != b) return false;
        } else if (decodesValue(kind)) {
            return false;
        } else {
            close = b == '"' ? ix.nextQuote(k + 1) : findByte(s, k + 1, n, '\'');
            if (close == n) return false;
        }
        k = close + 1;
        if (k == n) return false;
    }
}

} // namespace

size_t skipPlainMarkup(const char* s, size_t i, size_t n) {
    size_t lt = findByte(s, i, n, '<');
    if (lt == n) return n;
    const Searcher ix(s, n);
    for (;;) {
        // s[lt] is "<" in element text. "<" or "</" and an ASCII letter open a tag.
        if (n - lt < 3) return lt;
        size_t k;
        if (s[lt + 1] == '/') {
            // An end tag whose name ">" ends: it reads no element.
            if (!isAsciiAlpha(s[lt + 2])) return lt;
            k = ix.nextStop(lt + 3);
            if (k == n || s[k] != '>') return lt;
        } else {
            if (!isAsciiAlpha(s[lt + 1])) return lt;
            k = ix.nextStop(lt + 2);
            if (k == n) return lt;
            // "=" would go on with the name.
            if (s[k] == '=' || elementFromSource(s + lt + 1, k - lt - 1) != Element::Other) return lt;
            if (!plainAttributes(ix, s, k, n)) return lt;
        }
        lt = ix.nextLt(k + 1);
        if (lt == n) return n;
    }
}

} // namespace tmpl
