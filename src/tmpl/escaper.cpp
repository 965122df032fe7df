#include "tmpl/escaper.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "tmpl/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tmpl {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Nesting of lists and records a JavaScript literal may hold.
constexpr int kMaxLiteralDepth = 16;

constexpr bool isAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isUnreserved(unsigned char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
constexpr bool isReserved(unsigned char c) {
    return std::string_view(":/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}
bool isHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes a URL keeps as they are: unreserved and reserved characters.
constexpr std::array<bool, 256> kUrlPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = isUnreserved(static_cast<unsigned char>(c)) || isReserved(static_cast<unsigned char>(c));
    return t;
}();

// `s` stripped as the URL parser strips it: C0 controls and spaces at both
// ends, then every tab, LF and CR. A view into `s` when nothing inside had
// to go, else the text built in `scratch`.
std::string_view stripUrl(std::string_view s, std::string& scratch) {
    auto c0OrSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!s.empty() && c0OrSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && c0OrSpace(s.back()))
        s.remove_suffix(1);
    if (std::none_of(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; })) return s;
    scratch.clear();
    for (char c : s) {
        if (c != '\t' && c != '\n' && c != '\r') scratch.push_back(c);
    }
    return scratch;
}

// True when the stripped URL `s` has no scheme or has http, https or mailto.
bool schemeAllowed(std::string_view s) {
    // RFC 3986 §4.2: a ":" before any "/", "?" or "#" ends a scheme.
    size_t end = 0;
    while (end < s.size() && s[end] != ':' && s[end] != '/' && s[end] != '?' && s[end] != '#')
        ++end;
    if (end == s.size() || s[end] != ':') return true;
    std::string_view scheme = s.substr(0, end);
    auto is = [&](std::string_view name) {
        if (scheme.size() != name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i) {
            char c = scheme[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != name[i]) return false;
        }
        return true;
    };
    return is("http") || is("https") || is("mailto");
}

void percent(unsigned char c, std::string& out) {
    out.push_back('%');
    out.push_back(kHexUpper[c >> 4]);
    out.push_back(kHexUpper[c & 15]);
}

// Code point at s[i] (U+FFFD for a byte that starts no valid UTF-8), its length in `len`.
uint32_t codePoint(std::string_view s, size_t i, size_t& len) { return decodeUtf8(s.data() + i, s.size() - i, len); }

void appendHex(uint32_t v, std::string& out) {
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    out.append(buf, r.ptr);
}

// \uXXXX (lower-case hex) for a character below U+10000.
void jsUnicode(uint32_t c, std::string& out) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(kHex[(c >> shift) & 15]);
}

// The escapes shared by strings and regexps; returns false when `c` needs none.
bool jsCommon(std::string_view s, size_t i, size_t& len, std::string& out) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    len = 1;
    switch (c) {
    case '"':
    case '\'':
    case '`':
    case '<':
    case '>':
    case '&':
        jsUnicode(c, out);
        return true;
    case '\n':
        out.append("\\n");
        return true;
    case '\r':
        out.append("\\r");
        return true;
    case '\t':
        out.append("\\t");
        return true;
    default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
        jsUnicode(c, out);
        return true;
    }
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        jsUnicode(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029, out);
        len = 3;
        return true;
    }
    return false;
}

bool jsLiteralAt(const Value& v, std::string& out, int depth) {
    if (depth > kMaxLiteralDepth) return false;
    switch (v.kind()) {
    case Value::Kind::String:
        out.push_back('"');
        escapeJsString(v.str(), out);
        out.push_back('"');
        return true;
    case Value::Kind::Integer:
    case Value::Kind::Boolean:
        return printValue(v, out);
    case Value::Kind::AbsentList:
        out.append("null");
        return true;
    case Value::Kind::List: {
        out.push_back('[');
        const List& l = *v.listValue();
        for (size_t i = 0, n = l.size(); i < n; ++i) {
            if (i > 0) out.push_back(',');
            if (!jsLiteralAt(l.at(i), out, depth + 1)) return false;
        }
        out.push_back(']');
        return true;
    }
    case Value::Kind::Record: {
        const Record& r = *v.recordValue();
        out.push_back('{');
        bool first = true;
        for (std::string_view name : r.fieldNames()) {
            Value f;
            if (!r.field(name, f)) continue;
            if (!first) out.push_back(',');
            first = false;
            out.push_back('"');
            escapeJsString(name, out);
            out.append("\":");
            if (!jsLiteralAt(f, out, depth + 1)) return false;
        }
        out.push_back('}');
        return true;
    }
    }
    return false;
}

// Bytes the HTML escapers replace: 1 in element text and quoted values, 2
// only in unquoted values.
constexpr std::array<uint8_t, 256> kHtmlSpecial = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned char c : {'"', '&', '\'', '+', '<', '>', '\0'})
        t[c] = 1;
    for (unsigned char c : {'\t', '\n', '\f', '\r', ' ', '=', '`'})
        t[c] = 2;
    return t;
}();

#if defined(__SSE2__)
#if defined(__SANITIZE_ADDRESS__)
#define TMPL_CHECKED_LOADS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define TMPL_CHECKED_LOADS 1
#endif
#endif

// The `n` (< 16) bytes at `p` in the low lanes of a block; the other lanes
// are unspecified. When the sixteen bytes from `p` lie within one page they
// are read directly: a page is readable or not as a whole, so reading past
// the value's end cannot fault. (Builds that check every access copy.)
inline __m128i loadTail(const char* p, size_t n) {
#if !defined(TMPL_CHECKED_LOADS)
    if ((reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
#endif
    alignas(16) char tmp[16] = {};
    std::memcpy(tmp, p, n);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
}
#endif

// The first byte in [p, end) that the HTML escaper replaces (1 in the
// table, or 2 as well when `unquoted`), or `end`.
const char* findHtmlSpecial(const char* p, const char* end, bool unquoted) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: compare against each replaced byte at once.
    const __m128i quote = _mm_set1_epi8('"'), amp = _mm_set1_epi8('&'), apos = _mm_set1_epi8('\''),
                  plus = _mm_set1_epi8('+'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), zero = _mm_setzero_si128();
    const __m128i space = _mm_set1_epi8(' '), eq = _mm_set1_epi8('='), grave = _mm_set1_epi8('`');
    // A last block shorter than sixteen bytes is read as the sixteen bytes
    // ending at `end`: the bytes it shares with the block before were
    // already found harmless.
    while (end - p >= 16) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, amp)),
                                                _mm_or_si128(_mm_cmpeq_epi8(b, apos), _mm_cmpeq_epi8(b, plus))),
                                   _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, lt), _mm_cmpeq_epi8(b, gt)), _mm_cmpeq_epi8(b, zero)));
        if (unquoted) {
            // \t \n \v \f \r are the bytes 9 to 13; \v is let through by the table below.
            __m128i ctl = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8(8)), _mm_cmplt_epi8(b, _mm_set1_epi8(14)));
            hit = _mm_or_si128(hit, _mm_or_si128(ctl, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, space), _mm_cmpeq_epi8(b, eq)),
                                                                   _mm_cmpeq_epi8(b, grave))));
        }
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (mask != 0) {
            const char* q = p + __builtin_ctz(mask);
            uint8_t k = kHtmlSpecial[static_cast<unsigned char>(*q)];
            if (k != 0 && k <= (unquoted ? 2 : 1)) return q;
            mask &= mask - 1;
        }
        if (end - p == 16) return end;
        p = end - p >= 32 ? p + 16 : end - 16;
    }
#endif
    const uint8_t limit = unquoted ? 2 : 1;
    while (p < end) {
        uint8_t k = kHtmlSpecial[static_cast<unsigned char>(*p)];
        if (k != 0 && k <= limit) return p;
        ++p;
    }
    return end;
}

// What the HTML escapers write for a byte they replace.
std::string_view htmlReplacement(char c) {
    switch (c) {
    case '"':
        return "&#34;";
    case '&':
        return "&amp;";
    case '\'':
        return "&#39;";
    case '+':
        return "&#43;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '\0':
        return "\xEF\xBF\xBD";
    case '\t':
        return "&#9;";
    case '\n':
        return "&#10;";
    case '\f':
        return "&#12;";
    case '\r':
        return "&#13;";
    case ' ':
        return "&#32;";
    case '=':
        return "&#61;";
    default:
        return "&#96;";
    }
}

// Hands `put` the escaped form of `s` as runs of bytes.
template <class Put> void escapeHtmlRuns(std::string_view s, bool unquoted, Put put) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        p = findHtmlSpecial(p, end, unquoted);
        put(run, static_cast<size_t>(p - run));
        if (p == end) break;
        std::string_view r = htmlReplacement(*p);
        put(r.data(), r.size());
        ++p;
    }
}

void escapeHtmlWith(std::string_view s, std::string& out, bool unquoted) {
    escapeHtmlRuns(s, unquoted, [&](const char* p, size_t n) { out.append(p, n); });
}

bool validDescriptor(std::string_view d) {
    if (d.size() < 2) return false;
    char unit = d.back();
    std::string_view num = d.substr(0, d.size() - 1);
    if (unit == 'w') {
        for (char c : num) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    }
    if (unit != 'x') return false;
    // A valid floating-point number: digits, optional fraction, optional exponent.
    size_t i = 0, digits = 0;
    while (i < num.size() && num[i] >= '0' && num[i] <= '9')
        ++i, ++digits;
    if (i < num.size() && num[i] == '.') {
        ++i;
        size_t frac = 0;
        while (i < num.size() && num[i] >= '0' && num[i] <= '9')
            ++i, ++frac;
        if (frac == 0) return false;
        digits += frac;
    }
    if (digits == 0) return false;
    if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
        ++i;
        if (i < num.size() && (num[i] == '+' || num[i] == '-')) ++i;
        size_t exp = 0;
        while (i < num.size() && num[i] >= '0' && num[i] <= '9')
            ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == num.size();
}

bool isSrcsetSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// URL rules for one part; the marker fragment when a start is refused.
void urlForPart(std::string_view s, Escaping::UrlPart part, std::string& out) {
    if (part == Escaping::UrlPart::Query) {
        escapeUrlQuery(s, out);
        return;
    }
    if (part == Escaping::UrlPart::Start) {
        thread_local std::string scratch;
        std::string_view stripped = stripUrl(s, scratch);
        if (!schemeAllowed(stripped)) {
            out.push_back('#');
            out.append(kMarker);
            return;
        }
        normalizeUrl(stripped, out);
        return;
    }
    normalizeUrl(s, out);
}

// Inside srcset: commas and whitespace must not split the candidate.
void encodeSrcsetUrl(std::string_view url, std::string& out) {
    for (char c : url) {
        if (c == ',' || isSrcsetSpace(c)) {
            percent(static_cast<unsigned char>(c), out);
        } else {
            out.push_back(c);
        }
    }
}

} // namespace

void escapeHtml(std::string_view s, std::string& out) { escapeHtmlWith(s, out, false); }
#if defined(__SSE2__)
namespace {

// The HTML escaper's bytes in one block: a bit per byte of `b` that
// escapeHtml replaces.
inline unsigned htmlSpecialMask(__m128i b) {
    const __m128i quote = _mm_set1_epi8('"'), amp = _mm_set1_epi8('&'), apos = _mm_set1_epi8('\''),
                  plus = _mm_set1_epi8('+'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), zero = _mm_setzero_si128();
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, amp)),
                                            _mm_or_si128(_mm_cmpeq_epi8(b, apos), _mm_cmpeq_epi8(b, plus))),
                               _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, lt), _mm_cmpeq_epi8(b, gt)), _mm_cmpeq_epi8(b, zero)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// A superset of htmlSpecialMask in fewer steps: " & ' as the range 0x22 to
// 0x27 (which adds # $ %), < and > as the bytes that are 0x3E once bit 1 is
// set, then + and NUL. Only a block it clears is taken without a closer look.
inline unsigned htmlMaybeSpecialMask(__m128i b) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i quoteToApos = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(b, _mm_set1_epi8(0x22)), _mm_set1_epi8(5)), zero);
    const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(2)), _mm_set1_epi8(0x3E));
    const __m128i plusOrNul = _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('+')), _mm_cmpeq_epi8(b, zero));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quoteToApos, angle), plusOrNul)));
}

// escapeHtmlTo from `p` on, where a byte to replace or a short last block
// that must be copied before it is read lies ahead. Kept out of line so
// that the common path has no calls and needs no stack frame.
[[gnu::noinline]] char* escapeHtmlRest(const char* p, const char* end, char* dst) {
    while (p != end) {
        const size_t left = static_cast<size_t>(end - p);
        __m128i b;
        unsigned valid = 0xFFFF;
        if (left >= 16) {
            b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        } else {
            valid = (1u << left) - 1;
            b = loadTail(p, left);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), b);
        const unsigned mask = htmlSpecialMask(b) & valid;
        if (mask == 0) {
            const size_t n = left >= 16 ? 16 : left;
            p += n;
            dst += n;
            continue;
        }
        const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
        p += k;
        dst += k;
        std::string_view r = htmlReplacement(*p);
        std::memcpy(dst, r.data(), r.size());
        dst += r.size();
        ++p;
    }
    return dst;
}

} // namespace
#endif

char* escapeHtmlTo(std::string_view s, char* dst) {
#if defined(__SSE2__)
    // Sixteen bytes at a time, each block stored whole before looking at it:
    // the bytes before its first replaced byte are then already in place,
    // and a value with nothing to replace costs one compare and one store
    // per block, whatever its length. The room the caller gives covers the
    // overshoot (kHtmlSlack).
    const char* p = s.data();
    const char* const end = p + s.size();
    while (end - p >= 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), b);
        if (htmlMaybeSpecialMask(b) != 0) return escapeHtmlRest(p, end, dst);
        p += 16;
        dst += 16;
    }
    if (p == end) return dst;
#if !defined(TMPL_CHECKED_LOADS)
    // A short last block read within its page (see loadTail).
    if ((reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16) {
        const size_t left = static_cast<size_t>(end - p);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), b);
        if ((htmlMaybeSpecialMask(b) & ((1u << left) - 1)) == 0) return dst + left;
    }
#endif
    return escapeHtmlRest(p, end, dst);
#else
    escapeHtmlRuns(s, false, [&](const char* p, size_t n) {
        std::memcpy(dst, p, n);
        dst += n;
    });
    return dst;
#endif
}
void escapeHtmlUnquoted(std::string_view s, std::string& out) { escapeHtmlWith(s, out, true); }

void escapeJsString(std::string_view s, std::string& out) {
    size_t run = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (isAlnum(c) || (c >= 0x20 && c < 0x7F && c != '\\' && c != '/' && c != '$' && c != '"' && c != '\'' && c != '`' &&
                           c != '<' && c != '>' && c != '&')) {
            ++i;
            continue;
        }
        out.append(s.substr(run, i - run));
        size_t len = 1;
        if (c == '\\') {
            out.append("\\\\");
        } else if (c == '/') {
            out.append("\\/");
        } else if (c == '$') {
            jsUnicode('$', out);
        } else if (!jsCommon(s, i, len, out)) {
            out.push_back(static_cast<char>(c));
        }
        i += len;
        run = i;
    }
    out.append(s.substr(run));
}

void escapeJsRegexp(std::string_view s, std::string& out) {
    if (s.empty()) {
        out.append("(?:)"); // "//" would open a comment
        return;
    }
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        size_t len = 1;
        if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) {
            out.push_back('\\');
            out.push_back(c);
        } else if (!jsCommon(s, i, len, out)) {
            out.push_back(c);
        }
        i += len;
    }
}

bool jsLiteral(const Value& v, std::string& out) { return jsLiteralAt(v, out, 0); }

void filterCss(std::string_view s, std::string& out) {
    bool ok = true;
    for (size_t i = 0; i < s.size() && ok;) {
        size_t len = 1;
        uint32_t c = codePoint(s, i, len);
        if (c >= 0x80) {
            ok = c != 0x2028 && c != 0x2029;
        } else {
            ok = isAlnum(static_cast<unsigned char>(c)) ||
                 std::string_view(" #%.,-_").find(static_cast<char>(c)) != std::string_view::npos;
        }
        i += len;
    }
    if (ok) {
        std::string lowered(s);
        for (char& c : lowered)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        ok = lowered.find("expression") == std::string::npos && lowered.find("javascript") == std::string::npos;
    }
    if (ok) {
        out.append(s);
    } else {
        out.append(kMarker);
    }
}

void escapeCss(std::string_view s, std::string& out) {
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        uint32_t c = codePoint(s, i, len);
        if (c < 0x80 && isAlnum(static_cast<unsigned char>(c))) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('\\');
            appendHex(c == 0 ? 0xFFFD : c, out);
            out.push_back(' ');
        }
        i += len;
    }
}

bool urlAllowed(std::string_view s, std::string& stripped) {
    stripped.clear();
    std::string_view v = stripUrl(s, stripped);
    if (v.data() != stripped.data()) stripped.assign(v);
    return schemeAllowed(stripped);
}

void normalizeUrl(std::string_view s, std::string& out) {
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (kUrlPlain[c] ||
            (c == '%' && i + 2 < s.size() && isHexDigit(static_cast<unsigned char>(s[i + 1])) &&
             isHexDigit(static_cast<unsigned char>(s[i + 2])))) {
            continue;
        }
        out.append(s.data() + run, i - run);
        percent(c, out);
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
}

namespace {

#if defined(__SSE2__)
// Lanes of `b` holding a byte a URL does not keep as it is: controls,
// space, bytes from 0x7F up, and " % < > \ ^ ` { | }.
inline unsigned urlChangedMask(__m128i b) {
    const __m128i outside = _mm_or_si128(_mm_cmplt_epi8(b, _mm_set1_epi8(0x21)), // signed: 0x80 and up too
                                         _mm_andnot_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('~')),
                                                          _mm_cmpgt_epi8(b, _mm_set1_epi8('z'))));
    const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(2)), _mm_set1_epi8('>')); // < and >
    const __m128i marks = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')), _mm_cmpeq_epi8(b, _mm_set1_epi8('%'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(b, _mm_set1_epi8('^'))),
                     _mm_cmpeq_epi8(b, _mm_set1_epi8('`'))));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(outside, angle), marks)));
}
#endif

// True when every byte of `s` is one a URL keeps as it is.
bool allUrlPlain(std::string_view s) {
#if defined(__SSE2__)
    const char* p = s.data();
    const size_t n = s.size();
    if (n < 16) return (urlChangedMask(loadTail(p, n)) & ((1u << n) - 1)) == 0;
    // Whole blocks, then the sixteen bytes ending at the end.
    for (size_t i = 0; i + 16 <= n; i += 16) {
        if (urlChangedMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0) return false;
    }
    return urlChangedMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))) == 0;
#else
    for (char c : s) {
        if (!kUrlPlain[static_cast<unsigned char>(c)]) return false;
    }
    return true;
#endif
}

} // namespace

bool urlStartKeptAsIs(std::string_view s) { return !s.empty() && allUrlPlain(s) && schemeAllowed(s); }

void escapeUrlQuery(std::string_view s, std::string& out) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            percent(c, out);
        }
    }
}

void escapeSrcset(std::string_view s, std::string& out) {
    std::string result;
    std::string stripped;
    size_t i = 0;
    bool ok = true;
    while (ok) {
        while (i < s.size() && (isSrcsetSpace(s[i]) || s[i] == ','))
            ++i;
        if (i >= s.size()) break;
        size_t u = i;
        while (i < s.size() && !isSrcsetSpace(s[i]))
            ++i;
        std::string_view url = s.substr(u, i - u);
        std::string_view descriptor;
        if (url.back() == ',') {
            while (!url.empty() && url.back() == ',')
                url.remove_suffix(1);
        } else {
            while (i < s.size() && isSrcsetSpace(s[i]))
                ++i;
            size_t d = i;
            while (i < s.size() && s[i] != ',')
                ++i;
            descriptor = s.substr(d, i - d);
            while (!descriptor.empty() && isSrcsetSpace(descriptor.back()))
                descriptor.remove_suffix(1);
        }
        if (url.empty() || !urlAllowed(url, stripped)) {
            ok = false;
            break;
        }
        if (!descriptor.empty() && !validDescriptor(descriptor)) {
            ok = false;
            break;
        }
        if (!result.empty()) result.append(", ");
        std::string normalized;
        normalizeUrl(stripped, normalized);
        encodeSrcsetUrl(normalized, result);
        if (!descriptor.empty()) {
            result.push_back(' ');
            result.append(descriptor);
        }
    }
    if (ok) {
        out.append(result);
    } else {
        out.push_back('#');
        out.append(kMarker);
    }
}

bool escapeValue(const Value& v, const Escaping& esc, std::string& out) {
    using Inner = Escaping::Inner;
    if (esc.inner == Inner::Drop) return true;
    // Fast paths: a string or an integer in element text or a quoted attribute.
    if (esc.inner == Inner::Text && esc.outer == Escaping::Outer::Html) {
        if (v.kind() == Value::Kind::String) {
            escapeHtml(v.str(), out);
            return true;
        }
        if (v.kind() == Value::Kind::Integer) return printValue(v, out);
    }
    // Buffers kept from call to call, so escaping allocates only while they grow.
    thread_local std::string inner, printed, url;
    inner.clear();
    printed.clear();
    url.clear();
    if (esc.inner == Inner::JsValue) {
        inner.push_back(' ');
        if (!jsLiteral(v, inner)) return false;
        inner.push_back(' ');
    } else {
        std::string_view s;
        if (v.kind() == Value::Kind::String) {
            s = v.str();
        } else {
            if (!printValue(v, printed)) return false;
            s = printed;
        }
        switch (esc.inner) {
        case Inner::Text:
            inner.append(s);
            break;
        case Inner::JsString:
            escapeJsString(s, inner);
            break;
        case Inner::JsRegexp:
            escapeJsRegexp(s, inner);
            break;
        case Inner::CssValue:
            // An empty value would let the text around it join ("/" and "*").
            filterCss(s, inner);
            if (inner.empty()) inner.assign(kMarker);
            break;
        case Inner::CssString:
            escapeCss(s, inner);
            break;
        case Inner::Srcset:
            escapeSrcset(s, inner);
            break;
        case Inner::SrcsetDescriptor:
            if (validDescriptor(s)) {
                inner.append(s);
            } else {
                inner.append(kMarker);
            }
            break;
        case Inner::Url: {
            urlForPart(s, esc.urlPart, url);
            switch (esc.urlWrap) {
            case Escaping::UrlWrap::None:
                inner.append(url);
                break;
            case Escaping::UrlWrap::CssQuoted:
                escapeCss(url, inner);
                break;
            case Escaping::UrlWrap::CssUnquoted:
                for (char c : url) {
                    if (c == '\'' || c == '(' || c == ')' || c == ' ') {
                        inner.push_back('\\');
                        appendHex(static_cast<unsigned char>(c), inner);
                        inner.push_back(' ');
                    } else {
                        inner.push_back(c);
                    }
                }
                break;
            case Escaping::UrlWrap::Srcset:
                encodeSrcsetUrl(url, inner);
                break;
            }
            break;
        }
        default:
            break;
        }
    }
    if (inner.empty() && esc.markerIfEmpty) inner.assign(kMarker);
    switch (esc.outer) {
    case Escaping::Outer::None:
        out.append(inner);
        break;
    case Escaping::Outer::Html:
        escapeHtml(inner, out);
        break;
    case Escaping::Outer::HtmlUnquoted:
        escapeHtmlUnquoted(inner, out);
        break;
    }
    return true;
}

} // namespace tmpl
