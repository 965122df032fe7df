// The HTML, JavaScript and CSS escapers, and escapeValue, which chains the
// escapers an Escaping names. The URL ones are in url_escaper.cpp.
#include "tmpl/escaper.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "text/byte_search.h"
#include "tmpl/text_access.h"

namespace tmpl {
namespace {

// Indexed by the 4-bit values that jsUnicode shifts out, so the order of the digits matters.
constexpr char kHex[] = "0123456789abcdef";

// Nesting of lists and records a JavaScript literal may hold.
constexpr int kMaxLiteralDepth = 16;

// The bytes the HTML escapers replace: in element text and quoted values,
// and in unquoted values.
constexpr text::ByteClass kHtmlText(std::string_view("\"&'+<>\0", 7));
// The explicit lengths are needed because the literals contain a NUL, where a view built from the
// bare pointer would end. This set is kHtmlText plus seven more bytes.
constexpr text::ByteClass kHtmlUnquoted(std::string_view("\"&'+<>\0\t\n\f\r =`", 14));

// What the HTML escapers write for a byte they replace.
std::string_view htmlReplacement(char c) {
    // The default case stands for the backtick, the one member of the two sets without a case of
    // its own. A byte added to either set needs a case here too, or it would be written as a
    // backtick.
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
template <class Put> void escapeHtmlRuns(std::string_view s, const text::ByteClass& replaced, Put put) {
    const char* const p = s.data();
    const size_t n = s.size();
    size_t i = 0;
    for (;;) {
        // The search gives n when nothing is left to replace. For "a<b" `put` receives "a", "&lt;"
        // and "b"; a run may be empty, as between two adjacent replaced bytes.
        const size_t next = text::findFirstOf(p, i, n, replaced);
        put(p + i, next - i);
        if (next == n) return;
        const std::string_view r = htmlReplacement(p[next]);
        put(r.data(), r.size());
        i = next + 1;
    }
}

// `s` must not point into `out`, because appending can move or overwrite that storage. escapeValue
// copies its tail first for this reason.
void appendHtml(std::string_view s, const text::ByteClass& replaced, std::string& out) {
    escapeHtmlRuns(s, replaced, [&](const char* p, size_t n) { out.append(p, n); });
}

// Code point at s[i] (U+FFFD for a byte that starts no valid UTF-8), its length in `len`.
uint32_t codePoint(std::string_view s, size_t i, size_t& len) { return decodeUtf8(s.data() + i, s.size() - i, len); }

// Eight digits hold any 32-bit value, so the conversion cannot run out of room. Nothing is padded,
// so callers must end the escape themselves, which they do with a space.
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
    // Set even when the result is false, so the caller can copy the byte itself and step on by
    // `len`.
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
    // E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which JavaScript counts as line terminators, so
    // they could end a literal early. The size test keeps the look-ahead inside `s`, and a length
    // of 3 makes the caller skip the whole sequence.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        jsUnicode(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029, out);
        len = 3;
        return true;
    }
    return false;
}

bool jsLiteralAt(const Value& v, std::string& out, int depth) {
    // The outermost value has depth 0, so a value at depth 16 is still written and one at 17 is
    // refused. A refusal leaves the brackets and elements written so far in `out`; escapeValue
    // cuts them off.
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
        // An absent list differs from an empty one, which comes out as [].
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
        // A flag and not an index decides on the comma, since fields that yield no value are
        // skipped: if the first of two is skipped, the output still starts with {" and has no
        // stray comma.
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

void appendUrl(std::string_view s, const Escaping& esc, std::string& out);

// The inner escaper's text for a printed value `s`, appended to `out`.
void appendInnerText(std::string_view s, const Escaping& esc, std::string& out) {
    using Inner = Escaping::Inner;
    switch (esc.inner) {
    // Neither gets this far through escapeValue: Drop returns there at once, and appendInner
    // handles JsValue while it still has the typed value and not just its text.
    case Inner::Drop:
    case Inner::JsValue:
        break;
    case Inner::Text:
        out.append(s);
        break;
    case Inner::JsString:
        escapeJsString(s, out);
        break;
    case Inner::JsRegexp:
        escapeJsRegexp(s, out);
        break;
    case Inner::CssValue: {
        // An empty value would let the text around it join ("/" and "*").
        const size_t before = out.size();
        filterCss(s, out);
        if (out.size() == before) out.append(kMarker);
        break;
    }
    case Inner::CssString:
        escapeCss(s, out);
        break;
    case Inner::Srcset:
        escapeSrcset(s, out);
        break;
    case Inner::SrcsetDescriptor:
        out.append(validSrcsetDescriptor(s) ? s : kMarker);
        break;
    case Inner::Url:
        appendUrl(s, esc, out);
        break;
    }
}

// A URL value, by its part, then wrapped for where the URL stands.
void appendUrl(std::string_view s, const Escaping& esc, std::string& out) {
    // Without a wrap the part can go straight to `out`. The other wraps rewrite the finished URL,
    // so it is built in a string of its own first.
    if (esc.urlWrap == Escaping::UrlWrap::None) {
        escapeUrlPart(s, esc.urlPart, out);
        return;
    }
    std::string url;
    escapeUrlPart(s, esc.urlPart, url);
    switch (esc.urlWrap) {
    case Escaping::UrlWrap::None:
        break;
    case Escaping::UrlWrap::CssQuoted:
        escapeCss(url, out);
        break;
    case Escaping::UrlWrap::CssUnquoted:
        for (char c : url) {
            // These characters would end or break an unquoted url(). Each becomes a CSS hex
            // escape, "(" giving \28 and a space; the space ends the escape, so a hex digit that
            // follows is not read as part of it.
            if (c == '\'' || c == '(' || c == ')' || c == ' ') {
                out.push_back('\\');
                appendHex(static_cast<unsigned char>(c), out);
                out.push_back(' ');
            } else {
                out.push_back(c);
            }
        }
        break;
    case Escaping::UrlWrap::Srcset:
        encodeSrcsetUrl(url, out);
        break;
    }
}

// The inner escaper's text for `v`, appended to `out`. False when `v`
// cannot be printed there.
bool appendInner(const Value& v, const Escaping& esc, std::string& out) {
    if (esc.inner == Escaping::Inner::JsValue) {
        // The spaces keep the literal from fusing with its neighbours: `in` directly followed by 5
        // would read as the identifier in5.
        out.push_back(' ');
        if (!jsLiteral(v, out)) return false;
        out.push_back(' ');
        return true;
    }
    if (v.isString()) {
        appendInnerText(v.str(), esc, out);
        return true;
    }
    // Other kinds are printed to a temporary first, so the inner escaper sees their text just as
    // it would see a string's.
    std::string printed;
    if (!printValue(v, printed)) return false;
    appendInnerText(printed, esc, out);
    return true;
}

} // namespace

void escapeHtml(std::string_view s, std::string& out) { appendHtml(s, kHtmlText, out); }
void escapeHtmlUnquoted(std::string_view s, std::string& out) { appendHtml(s, kHtmlUnquoted, out); }

// The longest replacement for kHtmlText has five bytes ("&#34;", "&amp;"), which is where
// kHtmlMaxGrowth comes from; a longer one would need that constant raised. Room is not checked and
// no terminating NUL is written.
char* escapeHtmlTo(std::string_view s, char* dst) {
    const char* const p = s.data();
    const size_t n = s.size();
    size_t i = 0;
    for (;;) {
        const size_t next = text::copyUntilFirstOf(p, i, n, kHtmlText, dst);
        dst += next - i;
        if (next == n) return dst;
        const std::string_view r = htmlReplacement(p[next]);
        std::memcpy(dst, r.data(), r.size());
        dst += r.size();
        i = next + 1;
    }
}

void escapeJsString(std::string_view s, std::string& out) {
    // Start of the bytes seen but not yet copied. For "a/b" the slash flushes "a", writes its
    // escape and moves `run` to 2; the final append then adds "b".
    size_t run = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (isAsciiAlnum(c) || (c >= 0x20 && c < 0x7F && c != '\\' && c != '/' && c != '$' && c != '"' && c != '\'' && c != '`' &&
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
            // Escaped so that "${" cannot open a substitution inside a template literal.
            jsUnicode('$', out);
        } else if (!jsCommon(s, i, len, out)) {
            // Bytes of other non-ASCII characters end up here and are copied one at a time, which
            // leaves their UTF-8 intact.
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
        // Characters with a meaning in a pattern get a backslash and match themselves, so "a.b"
        // becomes a\.b. The slash is among them because it would close the literal.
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
    // All or nothing: `out` is touched once, at the end, so the marker never follows half a value.
    // "12px" passes, while "a;b" is refused for its semicolon. Empty input passes and appends
    // nothing, which appendInnerText then turns into the marker.
    bool ok = true;
    for (size_t i = 0; i < s.size() && ok;) {
        size_t len = 1;
        uint32_t c = codePoint(s, i, len);
        if (c >= 0x80) {
            ok = c != 0x2028 && c != 0x2029;
        } else {
            ok = isAsciiAlnum(static_cast<unsigned char>(c)) ||
                 std::string_view(" #%.,-_").find(static_cast<char>(c)) != std::string_view::npos;
        }
        i += len;
    }
    if (ok) {
        // The lowered copy serves the search alone, making it blind to ASCII case; what is
        // appended keeps its original case.
        std::string lowered(s);
        for (char& c : lowered)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        ok = lowered.find("expression") == std::string::npos && lowered.find("javascript") == std::string::npos;
    }
    out.append(ok ? s : kMarker);
}

void escapeCss(std::string_view s, std::string& out) {
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        uint32_t c = codePoint(s, i, len);
        if (c < 0x80 && isAsciiAlnum(static_cast<unsigned char>(c))) {
            out.push_back(static_cast<char>(c));
        } else {
            // The closing space matters: a quote before "b" is written as \22, a space, then b,
            // while \22b would be read as the single code point U+022B. NUL is written as U+FFFD
            // because CSS has no escape that yields NUL.
            out.push_back('\\');
            appendHex(c == 0 ? 0xFFFD : c, out);
            out.push_back(' ');
        }
        i += len;
    }
}

// The inner escaper appends to `out`; the outer one then rewrites what it
// appended, from its first byte to replace on, so text that needs no HTML
// escaping is copied once.
bool escapeValue(const Value& v, const Escaping& esc, std::string& out) {
    if (esc.inner == Escaping::Inner::Drop) return true;
    // `out` may already hold earlier output. Everything below works from this mark, so a failure
    // restores the old length and the emptiness test looks at this value alone.
    const size_t start = out.size();
    if (!appendInner(v, esc, out)) {
        out.resize(start);
        return false;
    }
    if (out.size() == start && esc.markerIfEmpty) out.append(kMarker);
    if (esc.outer == Escaping::Outer::None) return true;
    const text::ByteClass& replaced = esc.outer == Escaping::Outer::Html ? kHtmlText : kHtmlUnquoted;
    const size_t first = text::findFirstOf(out.data(), start, out.size(), replaced);
    if (first == out.size()) return true;
    // A copy, since appendHtml cannot read from the string it appends to. With "x" already in
    // `out` and "a<b" added, `first` is 2: the tail "<b" is saved, `out` is cut to "xa", and
    // "&lt;b" follows.
    const std::string tail = out.substr(first);
    out.resize(first);
    appendHtml(tail, replaced, out);
    return true;
}

} // namespace tmpl
