// Start and end tags, attribute names and values (HTML Living Standard,
// 13.2.5.8 onwards), and where each inner lexer starts and stops.
#include <array>
#include <cstring>

#include "tmpl/scanner.h"

namespace tmpl {
namespace {

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isAsciiAlpha(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }

// Byte classes of the tag states: HTML whitespace, the bytes that end a tag
// name (whitespace, "/", ">"), those that end an attribute name (the same
// and "="), and the bytes an end tag is scanned for (">" and the quotes).
enum : uint8_t { kSpace = 1, kTagNameEnd = 2, kAttrNameEnd = 4, kEndTagStop = 8 };

constexpr std::array<uint8_t, 256> kTagClass = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\f', '\r'})
        t[c] = kSpace | kTagNameEnd | kAttrNameEnd;
    for (unsigned char c : {'/', '>'})
        t[c] = kTagNameEnd | kAttrNameEnd;
    t['='] = kAttrNameEnd;
    t['>'] |= kEndTagStop;
    t['"'] = t['\''] = kEndTagStop;
    return t;
}();

uint8_t tagClass(char c) { return kTagClass[static_cast<unsigned char>(c)]; }

// The index of the first byte of class `End` (kTagNameEnd, kAttrNameEnd or
// kEndTagStop) in s[i, n) (i <= n), or n.
template <uint8_t End> size_t findNameEnd(const char* s, size_t i, size_t n) {
    while (i < n && !(tagClass(s[i]) & End))
        ++i;
    return i;
}

// Reads name bytes from s[i] up to the first byte of class `end` (or n)
// into the name buffer, lower-cased. Returns where it stopped.
size_t readName(Context& c, const char* s, size_t i, size_t n, uint8_t end) {
    size_t len = c.tokLen;
    for (; i < n && !(tagClass(s[i]) & end); ++i) {
        if (len < kTokMax) {
            c.tok[len++] = lower(s[i]);
        } else {
            c.tokOverflow = true;
        }
    }
    c.tokLen = static_cast<uint8_t>(len);
    return i;
}

// Whether the `avail` bytes at s start with "!doctype", the letters in any case.
bool isDoctypeOpen(const char* s, size_t avail) {
    static constexpr std::string_view kOpen = "!doctype";
    if (avail < kOpen.size()) return false;
    for (size_t k = 0; k < kOpen.size(); ++k) {
        if (lower(s[k]) != kOpen[k]) return false;
    }
    return true;
}

// Scanner::finishValuelessAttr() on a context held by the caller.
void valuelessAttr(Context& c) {
    if (c.attr == AttrKind::ScriptType) c.typeKind = classifyScriptType("", false);
    if (c.attr == AttrKind::ScriptLanguage) c.languageKind = classifyScriptLanguage("", false);
    c.attr = AttrKind::None;
}

// Scanner::startValue() on a context held by the caller: only a value read
// as JavaScript starts its lexer with a field away from rest.
void beginValue(Context& c, Delim d) {
    c.state = State::AttrValue;
    c.delim = d;
    if (c.attr == AttrKind::Js) c.lineStart = true;
}

} // namespace

// The same transitions as text() makes in element text, tagByte() and the
// quoted-value scan of text(), with the state held by where the code is
// rather than read back for every byte, and runs of text, name, whitespace
// and value bytes taken at once.
bool Scanner::markupRun(std::string_view src, size_t base, size_t& pos) {
    // The context through a local: stores of its byte fields may alias
    // anything, and the member would be read back after each of them.
    Context& c = c_;
    const char* s = src.data();
    const size_t n = src.size();
    size_t i = pos - base;
    bool ok = true;
    char ch = 0;
    switch (c.state) {
    case State::Text:
        if (c.textLt == 0) goto text;
        goto afterLt;
    case State::TagName:
        goto tagName;
    case State::Tag:
        goto tag;
    case State::AttrName:
        goto attrName;
    case State::BeforeValue:
        goto beforeValue;
    case State::AttrValue:
        goto attrValue;
    default:
        goto done;
    }

text: {
    // Only a "<" can change anything; the fast path walks the tags that
    // change nothing and stops at the first one that might.
    i = findByte(s, i, n, '<');
    if (i == n) goto done;
    const size_t lt = i;
    ++i;
    // "<" or "</" and an ASCII letter open a tag (as textLt() does).
    bool endTag = i + 1 < n && s[i] == '/';
    if (endTag) ++i;
    if (i < n && isAsciiAlpha(s[i])) {
        // In element text every tag field is at rest and nothing is held
        // (context.h): a tag that closes straight back into element text
        // leaves the context as it found it, with nothing to write.
        if (endTag) {
            // An end tag reads no element and only plain attributes: with
            // no quote before its first ">", that ">" closes it (no value
            // can be open there).
            const size_t gt = findNameEnd<kEndTagStop>(s, i + 1, n);
            if (gt < n && s[gt] == '>') {
                i = gt + 1;
                goto text;
            }
        }
        // The state is TagName only while a name is being read: what
        // follows the name sets it.
        c.clearTok();
        const size_t e = readName(c, s, i, n, kTagNameEnd);
        // Holding the "<" and releasing it at once leaves the outer holder empty.
        em_.release(kOuter);
        c.endTag = endTag;
        if (e == n) {
            i = e;
            c.state = State::TagName;
            goto done;
        }
        const Element elem = endTag ? Element::Other : classifyElement(std::string_view(c.tok, c.tokLen), c.tokOverflow);
        c.clearTok();
        if (s[e] == '>' && (endTag || elem == Element::Other)) {
            // No attributes, and content that is markup.
            c.endTag = false;
            i = e + 1;
            goto text;
        }
        c.elem = elem;
        i = e;
        ch = s[i++];
        goto tagNameEnded;
    }
    if (!endTag && isDoctypeOpen(s + i, n - i)) {
        // "<!doctype" opens a doctype, which only its ">" ends; textLt()
        // would hold the "<" and release it again at the last letter.
        em_.release(kOuter);
        i = findByte(s, i + 8, n, '>');
        if (i == n) {
            c.state = State::Doctype;
            goto done;
        }
        ++i;
        goto text;
    }
    em_.hold(kOuter, base + lt);
    c.textLt = 1;
    if (endTag) {
        c.textLt = 2;
        textLt(s[i], base + i);
        ++i;
    }
}

afterLt:
    // The bytes after "<" decide what it opens.
    while (i < n && c.state == State::Text && c.textLt != 0) {
        textLt(s[i], base + i);
        ++i;
    }
    if (c.state == State::TagName) goto tagName;
    if (i < n && c.state == State::Text) goto text;
    goto done;

tagName: {
    i = readName(c, s, i, n, kTagNameEnd);
    if (i == n) goto done;
    ch = s[i++];
    finishTagName();
}

tagNameEnded: {
    if (ch == '>') {
        goto tagClosing;
    }
    c.state = State::Tag;
    c.afterName = false;
    // Usually one space and the first attribute's name.
    if (ch == ' ' && i < n && isAsciiAlpha(s[i])) {
        ch = s[i++];
        goto attrStart;
    }
    goto tag;
}

tag:
    while (i < n && (tagClass(s[i]) & kSpace))
        ++i;
    if (i == n) goto done;
    ch = s[i++];
    if (ch == '/' || ch == '>') {
        if (c.afterName) valuelessAttr(c);
        c.afterName = false;
        if (ch == '>') {
            goto tagClosing;
        }
        goto tag;
    }
    if (ch == '=' && c.afterName) {
        c.afterName = false;
        c.state = State::BeforeValue;
        goto beforeValue;
    }
    if (c.afterName) valuelessAttr(c);
    c.afterName = false;

attrStart: {
    // `ch`, just read, starts an attribute name; no name is pending.
    // A name that ends in this text is classified from the source
    // bytes, without going through the name buffer.
    startAttrName(ch);
    const size_t e = readName(c, s, i, n, kAttrNameEnd);
    if (e == n) {
        i = e;
        goto done;
    }
    const AttrKind k = c.endTag ? AttrKind::Plain : classifyAttribute(std::string_view(c.tok, c.tokLen), c.tokOverflow, c.elem);
    if (s[e] == '=' && e + 1 < n && (!decodesValue(k) || k == AttrKind::Url)) {
        // name="value" or name='value' closed in this text, that no
        // lexer reads or a URL without a character reference: the
        // states between leave the tag as they found it (the kind is
        // dropped and the URL lexer put back to rest at the closing
        // quote; literal text alone cannot make it refuse).
        const char q = s[e + 1];
        if (q == '"' || q == '\'') {
            size_t close;
            if (k == AttrKind::Url) {
                close = findEitherByte(s, e + 2, n, q, '&');
                if (close < n && s[close] != q) close = n;
            } else {
                close = q == '"' ? findByte(s, e + 2, n, '"') : findByte(s, e + 2, n, '\'');
            }
            if (close < n) {
                c.attr = AttrKind::None;
                c.clearTok();
                i = close + 1;
                // Usually one space and the next name, or the tag's ">".
                if (i + 1 < n && s[i] == ' ' && isAsciiAlpha(s[i + 1])) {
                    ch = s[i + 1];
                    i += 2;
                    goto attrStart;
                }
                if (i < n && s[i] == '>') {
                    ++i;
                    goto tagClosing;
                }
                goto tag;
            }
        }
    }
    if (k == AttrKind::ScriptType || k == AttrKind::ScriptLanguage) {
        setAttrKind(k);
    } else {
        // What setAttrKind() does for every other kind.
        c.attr = k;
        c.clearTok();
    }
    i = e;
    ch = s[i++];
    goto attrNameEnded;
}

attrName: {
    i = readName(c, s, i, n, kAttrNameEnd);
    if (i == n) goto done;
    ch = s[i++];
    finishAttrName();
}

attrNameEnded: {
    if (ch == '=') {
        c.state = State::BeforeValue;
        goto beforeValue;
    }
    c.state = State::Tag;
    if (ch == '/' || ch == '>') {
        valuelessAttr(c);
        c.afterName = false;
        if (ch == '>') {
            goto tagClosing;
        }
        goto tag;
    }
    c.afterName = true;
    goto tag;
}

beforeValue:
    while (i < n && (tagClass(s[i]) & kSpace))
        ++i;
    if (i == n) goto done;
    ch = s[i];
    if (ch == '"' || ch == '\'') {
        ++i;
        beginValue(c, ch == '"' ? Delim::Double : Delim::Single);
        goto attrValue;
    }
    if (ch == '>') {
        ++i;
        valuelessAttr(c);
        goto tagClosing;
    }
    beginValue(c, Delim::Unquoted);
    ok = valueByte(ch, base + i);
    ++i;
    goto done;

attrValue: {
    if (c.delim == Delim::Unquoted) goto done;
    if (c.attr == AttrKind::Url) goto urlValue;
    // A quoted value the lexers do not read: only its closing quote matters.
    if (decodesValue(c.attr)) goto done;
    // One search per quote: a constant needle costs less to set up.
    i = c.delim == Delim::Double ? findByte(s, i, n, '"') : findByte(s, i, n, '\'');
    if (i == n) goto done;
    if (c.ref == RefState::None) {
        // What valueByte() does for the closing quote of a value no lexer
        // reads: no inner lexer to be at rest, no script type to classify.
        c.attr = AttrKind::None;
        c.state = State::Tag;
        c.afterName = false;
        c.delim = Delim::Double;
        ++i;
        goto tag;
    }
    ok = valueByte(s[i], base + i);
    ++i;
    if (!ok) goto done;
    goto tag;
}

urlValue: {
    // A quoted URL value, read as text() reads it: byte by byte at the
    // start of the URL and in a character reference, else from one byte
    // that can matter to the next. A multi-byte character in the URL is
    // left to text(), which decodes it.
    const char quote = c.delim == Delim::Double ? '"' : '\'';
    while (i < n) {
        if (c.ref == RefState::None && c.urlPart != UrlPart::Start && c.urlPart != UrlPart::StartAfterValue) {
            const bool path = c.urlPart == UrlPart::Path;
            i = findAnyOf4(s, i, n, quote, '&', path ? '?' : quote, path ? '#' : quote);
            if (i == n) break;
        }
        const char b = s[i];
        if (c.ref == RefState::None && static_cast<unsigned char>(b) >= 0x80) break;
        ok = valueByte(b, base + i);
        ++i;
        if (!ok) goto done;
        // The closing quote leaves the value for the tag.
        if (c.state != State::AttrValue) {
            if (c.state == State::Tag) goto tag;
            goto done;
        }
    }
    goto done;
}

tagClosing:
    // Most tags close into element text: end tags and elements whose
    // content is markup. closeTag() decides the rest.
    if (c.endTag || c.elem == Element::Other) {
        resetTagFields(c);
        goto text;
    }
    ok = closeTag();
    if (ok && c.state == State::Text) goto text;

done:
    pos = base + i;
    return ok;
}

bool Scanner::tagByte(char ch, size_t p) {
    switch (c_.state) {
    case State::TagName:
        if (isHtmlSpace(ch) || ch == '/') {
            finishTagName();
            c_.state = State::Tag;
            c_.afterName = false;
            return true;
        }
        if (ch == '>') {
            finishTagName();
            return closeTag();
        }
        c_.pushTok(lower(ch));
        return true;
    case State::Tag:
        if (isHtmlSpace(ch)) return true;
        if (ch == '/' || ch == '>') {
            if (c_.afterName && !finishValuelessAttr()) return false;
            c_.afterName = false;
            return ch == '>' ? closeTag() : true;
        }
        if (ch == '=' && c_.afterName) {
            c_.afterName = false;
            c_.state = State::BeforeValue;
            return true;
        }
        if (c_.afterName && !finishValuelessAttr()) return false;
        c_.afterName = false;
        startAttrName(ch);
        return true;
    case State::AttrName:
        if (isHtmlSpace(ch)) {
            if (!finishAttrName()) return false;
            c_.state = State::Tag;
            c_.afterName = true;
            return true;
        }
        if (ch == '/' || ch == '>') {
            if (!finishAttrName() || !finishValuelessAttr()) return false;
            c_.state = State::Tag;
            c_.afterName = false;
            return ch == '>' ? closeTag() : true;
        }
        if (ch == '=') {
            if (!finishAttrName()) return false;
            c_.state = State::BeforeValue;
            return true;
        }
        c_.pushTok(lower(ch));
        return true;
    default: // BeforeValue
        if (isHtmlSpace(ch)) return true;
        if (ch == '"') return startValue(Delim::Double);
        if (ch == '\'') return startValue(Delim::Single);
        if (ch == '>') {
            if (!finishValuelessAttr()) return false;
            return closeTag();
        }
        if (!startValue(Delim::Unquoted)) return false;
        return valueByte(ch, p);
    }
}

bool Scanner::finishTagName() {
    c_.elem = c_.endTag ? Element::Other : classifyElement(std::string_view(c_.tok, c_.tokLen), c_.tokOverflow);
    c_.clearTok();
    return true;
}

void Scanner::startAttrName(char ch) {
    c_.state = State::AttrName;
    c_.attr = AttrKind::None;
    c_.clearTok();
    c_.pushTok(lower(ch));
}

bool Scanner::finishAttrName() {
    setAttrKind(c_.endTag ? AttrKind::Plain : classifyAttribute(std::string_view(c_.tok, c_.tokLen), c_.tokOverflow, c_.elem));
    return true;
}

void Scanner::setAttrKind(AttrKind k) {
    // Of duplicate attributes the first wins: a later type or language decides nothing.
    if (k == AttrKind::ScriptType) {
        if (c_.typeSeen) k = AttrKind::Refused;
        c_.typeSeen = true;
    } else if (k == AttrKind::ScriptLanguage) {
        if (c_.languageSeen) k = AttrKind::Refused;
        c_.languageSeen = true;
    }
    c_.attr = k;
    c_.clearTok();
}

bool Scanner::finishValuelessAttr() {
    valuelessAttr(c_);
    return true;
}

bool Scanner::closeTag() {
    Element e = c_.elem;
    bool endTag = c_.endTag;
    ScriptKind kind = ScriptKind::Js;
    if (c_.typeKind != ScriptKind::Unset) {
        kind = c_.typeKind;
    } else if (c_.languageKind != ScriptKind::Unset) {
        kind = c_.languageKind;
    }
    endTagFields();
    if (endTag) return true;
    switch (e) {
    case Element::Script:
        c_.elem = e;
        if (kind == ScriptKind::Data) {
            c_.state = State::RawText;
        } else {
            c_.state = State::Script;
            initInner();
        }
        return true;
    case Element::Style:
        c_.elem = e;
        c_.state = State::Style;
        initInner();
        return true;
    case Element::Title:
    case Element::Textarea:
        c_.elem = e;
        c_.state = State::Rcdata;
        return true;
    case Element::Xmp:
    case Element::Iframe:
    case Element::Noembed:
    case Element::Noframes:
    case Element::Noscript:
        c_.elem = e;
        c_.state = State::RawText;
        return true;
    case Element::Plaintext:
        return refuse(Refusal::Unsupported);
    default:
        return true;
    }
}

// Puts every inner-lexer field back to its resting value. Outside script,
// style and decoded attribute values these fields always rest, so contexts
// that differ only in stale lexer state cannot arise.
void Scanner::resetInner() {
    static const Context kFresh;
    c_.jsMode = kFresh.jsMode;
    c_.slash = kFresh.slash;
    c_.jsPend = kFresh.jsPend;
    c_.jsToken = kFresh.jsToken;
    c_.lineStart = c_.sawLineEnd = c_.afterDot = c_.controlWord = c_.regexClass = false;
    c_.prevSign = 0;
    c_.templateDepth = 0;
    std::memset(c_.templateBraces, 0, sizeof c_.templateBraces);
    c_.parenDepth = 0;
    c_.parenControl = 0;
    c_.cssMode = kFresh.cssMode;
    c_.cssPend = kFresh.cssPend;
    c_.urlProgress = 0;
    c_.identBefore = false;
    c_.valueInIdent = false;
    c_.urlPart = kFresh.urlPart;
    c_.srcset = kFresh.srcset;
    c_.ref = RefState::None;
    c_.refLen = 0;
    c_.refValue = 0;
    std::memset(c_.refBuf, 0, sizeof c_.refBuf);
    c_.bang = 0;
    c_.clearTok();
}

// Starts the lexer the current state or attribute calls for; the fields
// are at rest already.
void Scanner::initInner() {
    bool js = c_.state == State::Script || (c_.state == State::AttrValue && c_.attr == AttrKind::Js);
    if (js) c_.lineStart = true;
}

bool Scanner::startValue(Delim d) {
    beginValue(c_, d);
    return true;
}

bool Scanner::valueByte(char ch, size_t p) {
    bool closes = (c_.delim == Delim::Double && ch == '"') || (c_.delim == Delim::Single && ch == '\'') ||
                  (c_.delim == Delim::Unquoted && (isHtmlSpace(ch) || ch == '>'));
    if (closes) {
        if (c_.ref != RefState::None && !refFlush(p, false)) return false;
        if (!innerAtRest(p) || !endValue()) return false;
        c_.state = State::Tag;
        c_.afterName = false;
        if (c_.delim == Delim::Unquoted && ch == '>') return closeTag();
        c_.delim = Delim::Double;
        return true;
    }
    if (!decodes()) return true;
    if (ch == '&' || c_.ref != RefState::None) return refByte(ch, p);
    // Only ASCII arrives here: text() decodes multi-byte characters.
    return innerChar(static_cast<unsigned char>(ch), p, p + 1);
}

bool Scanner::innerAtRest(size_t pos) {
    bool js = c_.state == State::Script || (c_.state == State::AttrValue && c_.attr == AttrKind::Js);
    bool css = c_.state == State::Style || (c_.state == State::AttrValue && c_.attr == AttrKind::Css);
    if (js) return jsAtRest(pos);
    if (css) return cssAtRest(pos);
    return true;
}

bool Scanner::endValue() {
    if (c_.attr == AttrKind::ScriptType || c_.attr == AttrKind::ScriptLanguage) {
        std::string_view v(c_.tok, c_.tokLen);
        while (!v.empty() && isHtmlSpace(v.back()))
            v.remove_suffix(1);
        if (c_.attr == AttrKind::ScriptType) c_.typeKind = classifyScriptType(v, c_.tokOverflow);
        if (c_.attr == AttrKind::ScriptLanguage) c_.languageKind = classifyScriptLanguage(v, c_.tokOverflow);
    }
    if (decodes()) resetInner();
    c_.attr = AttrKind::None;
    return true;
}

} // namespace tmpl
