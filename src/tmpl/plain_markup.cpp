// The one fast path of the literal-text scanner: runs of ordinary markup
// in element text, which the exact scanner would read state by state only
// to leave the context as it found it and the bytes as they were.
#include "tmpl/scanner.h"

namespace tmpl {
namespace {

// Reads a name from s[k] up to the first byte of a class in `stop` (or n) into
// `buf` as the name buffer would hold it: the first kTokMax bytes
// lower-cased. Returns where it stopped; `overflow` tells whether more followed.
size_t readName(const char* s, size_t k, size_t n, uint8_t stop, char* buf, size_t& len, bool& overflow) {
    len = 0;
    overflow = false;
    for (; k < n && !isTagByte(s[k], stop); ++k) {
        if (len < static_cast<size_t>(kTokMax)) {
            buf[len++] = asciiLower(s[k]);
        } else {
            overflow = true;
        }
    }
    return k;
}

// The tag at s[lt] == '<', when it changes nothing: an end tag with no
// quote before its ">", or a start tag of an element whose content is
// markup, each of whose attributes is valueless or has a quoted value no
// lexer reads, or a quoted URL without a character reference (the URL
// lexer, started at rest, cannot refuse literal text, and is put back to
// rest at the closing quote). Returns one past its ">", or kNone.
size_t plainTagEnd(const char* s, size_t lt, size_t n) {
    size_t k = lt + 1;
    if (k + 1 < n && s[k] == '/') {
        if (!isAsciiAlpha(s[k + 1])) return kNone;
        k = findTagByte(s, k + 2, n, kEndTagStop);
        return k < n && s[k] == '>' ? k + 1 : kNone;
    }
    if (k >= n || !isAsciiAlpha(s[k])) return kNone;
    char buf[kTokMax];
    size_t len = 0;
    bool overflow = false;
    k = readName(s, k, n, kTagNameEnd, buf, len, overflow);
    if (classifyElement(std::string_view(buf, len), overflow) != Element::Other) return kNone;
    for (;;) {
        k = skipTagBytes(s, k, n, kTagSpace);
        while (k < n && s[k] == '/')
            k = skipTagBytes(s, k + 1, n, kTagSpace);
        if (k == n || s[k] == '=') return kNone;
        if (s[k] == '>') return k + 1;
        k = readName(s, k, n, kAttrNameEnd, buf, len, overflow);
        const AttrKind kind = classifyAttribute(std::string_view(buf, len), overflow, Element::Other);
        k = skipTagBytes(s, k, n, kTagSpace);
        if (k == n) return kNone;
        if (s[k] != '=') continue; // valueless
        ++k;
        k = skipTagBytes(s, k, n, kTagSpace);
        if (k == n || (s[k] != '"' && s[k] != '\'')) return kNone;
        if (decodesValue(kind) && kind != AttrKind::Url) return kNone;
        const size_t close = kind == AttrKind::Url ? findEitherByte(s, k + 1, n, s[k], '&') : findByte(s, k + 1, n, s[k]);
        if (close == n || s[close] != s[k]) return kNone;
        k = close + 1;
    }
}

} // namespace

size_t plainMarkupEnd(const char* s, size_t i, size_t n) {
    for (;;) {
        const size_t lt = findByte(s, i, n, '<');
        if (lt == n) return n;
        i = plainTagEnd(s, lt, n);
        if (i == kNone) return lt;
    }
}

} // namespace tmpl
