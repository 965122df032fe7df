// The HTML layer of the literal-text transitions (HTML Living Standard,
// 13.2.5 Tokenization), the output stream, and what a value does to the
// context.
#include "tmpl/scanner.h"

#include "tmpl/utf8.h"

namespace tmpl {
namespace {

// Sub-states of HtmlComment, after the tokenizer's comment states.
enum : uint8_t { kCommentStart = 1, kCommentStartDash, kCommentBody, kCommentEndDash, kCommentEnd, kCommentEndBang };

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The bytes that end an end tag's name.
bool isHtmlSpaceSlashOrGt(char c) { return isHtmlSpace(c) || c == '/' || c == '>'; }

// Whether `s`, ASCII-lower-cased, is `lowerName` (of the same length).
bool equalsLower(std::string_view s, std::string_view lowerName) {
    for (size_t k = 0; k < lowerName.size(); ++k) {
        if (lower(s[k]) != lowerName[k]) return false;
    }
    return true;
}

} // namespace

// ---- Scanner: node boundaries ----

bool Scanner::outputSuppressed() const {
    auto jsComment = [&] { return c_.jsMode == JsMode::LineComment || c_.jsMode == JsMode::BlockComment; };
    auto cssComment = [&] { return c_.cssMode == CssMode::LineComment || c_.cssMode == CssMode::BlockComment; };
    switch (c_.state) {
    case State::HtmlComment:
        return true;
    case State::Script:
        return jsComment();
    case State::Style:
        return cssComment();
    case State::AttrValue:
        if (c_.attr == AttrKind::Js) return jsComment();
        if (c_.attr == AttrKind::Css) return cssComment();
        return false;
    default:
        return false;
    }
}

inline void Scanner::begin(std::string_view src) {
    size_t n = c_.pendLen;
    size_t outer = c_.pendOuter == kNoHold ? kNone : c_.pendOuter;
    size_t inner = c_.pendInner == kNoHold ? kNone : c_.pendInner;
    // Bytes past pendLen are always zero, so an empty pend needs no clearing.
    if (n != 0) {
        std::memcpy(carried_, c_.pend, n);
        std::memset(c_.pend, 0, sizeof c_.pend);
        c_.pendLen = 0;
    }
    c_.pendOuter = c_.pendInner = kNoHold;
    em_.start(out_, std::string_view(carried_, n), src, outputSuppressed(), outer, inner);
}

bool Scanner::keepHeld(size_t h) {
    size_t n = em_.size() - h;
    if (n > kPendMax) return refuse(Refusal::Unsupported);
    for (size_t i = 0; i < n; ++i)
        c_.pend[i] = em_.at(h + i);
    c_.pendLen = static_cast<uint8_t>(n);
    size_t o = em_.held(kOuter), in = em_.held(kInner);
    c_.pendOuter = o == kNone ? kNoHold : static_cast<uint8_t>(o - h);
    c_.pendInner = in == kNone ? kNoHold : static_cast<uint8_t>(in - h);
    return true;
}

bool Scanner::atEnd(const Context& c) { return c.state == State::Text && c.textLt == 0 && c.pendLen == 0; }

static_assert(static_cast<int>(State::Tag) == static_cast<int>(State::TagName) + 1 &&
                  static_cast<int>(State::AttrName) == static_cast<int>(State::TagName) + 2 &&
                  static_cast<int>(State::BeforeValue) == static_cast<int>(State::TagName) + 3,
              "text() tests the four tag states as one range");

bool Scanner::heldText(std::string_view src) {
    begin(src);
    const size_t base = em_.size() - src.size();
    return scan(src, base, base);
}

bool Scanner::scan(std::string_view src, size_t base, size_t p) {
    const size_t n = em_.size();
    while (p < n) {
        // Element text and tags past the held bytes: the markup loop reads them.
        const State st = c_.state;
        if (p >= base && (st == State::Text || (st >= State::TagName && st <= State::BeforeValue))) {
            if (!markupRun(src, base, p)) return false;
            continue;
        }
        char ch = em_.at(p);
        switch (st) {
        case State::Text:
            if (p >= base) {
                if (!markupRun(src, base, p)) return false;
                continue;
            }
            if (c_.textLt == 0) {
                size_t q = src.find('<', p - base);
                if (q == std::string_view::npos) {
                    p = n;
                    continue;
                }
                p = q + base;
                em_.hold(kOuter, p);
                c_.textLt = 1;
                ++p;
                continue;
            }
            if (!textLt(ch, p)) return false;
            ++p;
            continue;
        case State::HtmlComment: {
            if (c_.comment == kCommentBody) {
                size_t q = src.find('-', p - base);
                if (q == std::string_view::npos) {
                    p = n;
                    continue;
                }
                p = q + base;
                ch = '-';
            }
            uint8_t& s = c_.comment;
            bool closes = false;
            switch (s) {
            case kCommentStart:
                if (ch == '-')
                    s = kCommentStartDash;
                else if (ch == '>')
                    closes = true;
                else
                    s = kCommentBody;
                break;
            case kCommentStartDash:
                if (ch == '-')
                    s = kCommentEnd;
                else if (ch == '>')
                    closes = true;
                else
                    s = kCommentBody;
                break;
            case kCommentBody:
                s = kCommentEndDash;
                break;
            case kCommentEndDash:
                s = ch == '-' ? kCommentEnd : kCommentBody;
                break;
            case kCommentEnd:
                if (ch == '>')
                    closes = true;
                else if (ch == '!')
                    s = kCommentEndBang;
                else if (ch != '-')
                    s = kCommentBody;
                break;
            default: // EndBang
                if (ch == '-')
                    s = kCommentEndDash;
                else if (ch == '>')
                    closes = true;
                else
                    s = kCommentBody;
                break;
            }
            if (closes) {
                em_.endSkip(p + 1);
                c_.state = State::Text;
                s = 0;
            }
            ++p;
            continue;
        }
        case State::Doctype:
            if (ch == '>') c_.state = State::Text;
            ++p;
            continue;
        case State::TagName:
        case State::AttrName:
        case State::Tag:
        case State::BeforeValue:
            if (p >= base) {
                if (!markupRun(src, base, p)) return false;
                continue;
            }
            if (isHtmlSpace(ch)) {
                ++p;
                continue;
            }
            if (!tagByte(ch, p)) return false;
            ++p;
            continue;
        case State::AttrValue:
            if (decodes() && c_.ref == RefState::None && static_cast<unsigned char>(ch) >= 0x80) {
                size_t len = 1;
                uint32_t cp = decodeUtf8(src.data() + (p - base), n - p, len);
                if (!innerChar(cp, p, p + len)) return false;
                p += len;
                continue;
            }
            if (!decodes() && c_.delim != Delim::Unquoted) {
                if (p >= base) {
                    if (!markupRun(src, base, p)) return false;
                    continue;
                }
                size_t q = src.find(c_.delim == Delim::Double ? '"' : '\'', p - base);
                if (q == std::string_view::npos) {
                    p = n;
                    continue;
                }
                p = q + base;
                ch = em_.at(p);
            } else if (c_.attr == AttrKind::Url && c_.ref == RefState::None && c_.delim != Delim::Unquoted &&
                       c_.urlPart != UrlPart::Start && c_.urlPart != UrlPart::StartAfterValue) {
                // Past the start of a URL only "?", "#" (in the path) and
                // character references can change anything.
                const char* d = src.data() - base;
                char quote = c_.delim == Delim::Double ? '"' : '\'';
                bool path = c_.urlPart == UrlPart::Path;
                if (p >= base) {
                    p = base + findAnyOf4(src.data(), p - base, n - base, quote, '&', path ? '?' : quote, path ? '#' : quote);
                } else {
                    while (p < n && d[p] != quote && d[p] != '&' && !(path && (d[p] == '?' || d[p] == '#')))
                        ++p;
                }
                if (p == n) continue;
                ch = d[p];
            }
            if (!valueByte(ch, p)) return false;
            ++p;
            continue;
        case State::Rcdata:
        case State::RawText:
        case State::Script:
        case State::Style: {
            if (c_.endMatch > 0) {
                if (!endTagChar(ch, p)) return false;
                ++p;
                continue;
            }
            if (ch == '<') {
                if (p >= base) {
                    // The element's whole end tag in this text: what
                    // endTagChar() does at its last byte, at once.
                    const std::string_view name = elementName(c_.elem);
                    const size_t at = p - base;
                    const size_t term = at + 2 + name.size();
                    if (term < src.size() && src[at + 1] == '/' && isHtmlSpaceSlashOrGt(src[term]) &&
                        equalsLower(src.substr(at + 2, name.size()), name)) {
                        if (!closeContent(p, src[term])) return false;
                        p = base + term + 1;
                        continue;
                    }
                }
                em_.hold(kOuter, p);
                c_.endMatch = 1;
                ++p;
                continue;
            }
            if (c_.state == State::Rcdata || (c_.state == State::RawText && c_.elem != Element::Script)) {
                p = base + findByte(src.data(), p - base, src.size(), '<');
                continue;
            }
            size_t len = 1;
            uint32_t cp = static_cast<unsigned char>(ch) < 0x80 ? static_cast<unsigned char>(ch)
                                                                : decodeUtf8(src.data() + (p - base), n - p, len);
            if (!innerChar(cp, p, p + len)) return false;
            p += len;
            continue;
        }
        }
    }
    // The output up to the first held byte is settled; the held bytes wait in the context.
    const size_t h = em_.finish();
    return h == kNone || keepHeld(h);
}

// Text after "<", "</", "<!", "<!-" or part of "<!doctype".
bool Scanner::textLt(char ch, size_t p) {
    uint8_t s = c_.textLt;
    auto openTag = [&](bool endTag) {
        em_.release(kOuter);
        c_.textLt = 0;
        c_.state = State::TagName;
        c_.endTag = endTag;
        c_.clearTok();
        c_.pushTok(lower(ch));
        return true;
    };
    if (s == 1) {
        if (isAlpha(ch)) return openTag(false);
        if (ch == '/') return c_.textLt = 2, true;
        if (ch == '!') return c_.textLt = 3, true;
    } else if (s == 2) {
        if (isAlpha(ch)) return openTag(true);
    } else if (s == 3) {
        if (ch == '-') return c_.textLt = 4, true;
        if (ch == 'd' || ch == 'D') return c_.textLt = 11, true;
    } else if (s == 4) {
        if (ch == '-') {
            size_t h = em_.held(kOuter);
            em_.release(kOuter);
            em_.beginSkip(h);
            c_.textLt = 0;
            c_.state = State::HtmlComment;
            c_.comment = kCommentStart;
            return true;
        }
    } else {
        static constexpr std::string_view kDoctype = "doctype";
        size_t k = s - 10u;
        if (k < kDoctype.size() && lower(ch) == kDoctype[k]) {
            if (k + 1 == kDoctype.size()) {
                em_.release(kOuter);
                c_.textLt = 0;
                c_.state = State::Doctype;
            } else {
                ++c_.textLt;
            }
            return true;
        }
    }
    // Not a tag, comment or doctype: the "<" is text.
    em_.releaseOuterAsLt();
    c_.textLt = 0;
    if (ch == '<') {
        em_.hold(kOuter, p);
        c_.textLt = 1;
    }
    return true;
}

// Matching "</" + the element's own name in raw text, RCDATA, script or style.
bool Scanner::endTagChar(char ch, size_t p) {
    std::string_view name = elementName(c_.elem);
    uint8_t m = c_.endMatch;
    if (m == 1 && ch == '/') return c_.endMatch = 2, true;
    if (m >= 2 && m - 2u < name.size() && lower(ch) == name[m - 2u]) return ++c_.endMatch, true;
    size_t lt = em_.held(kOuter);
    if (m >= 2 && m - 2u == name.size() && isHtmlSpaceSlashOrGt(ch)) return closeContent(lt, ch);
    // Not the end tag: the held bytes are content.
    c_.endMatch = 0;
    if (c_.state == State::Rcdata) {
        em_.releaseOuterAsLt();
    } else {
        em_.release(kOuter);
        if (!replayEndTag(lt, p)) return false;
    }
    if (ch == '<') {
        em_.hold(kOuter, p);
        c_.endMatch = 1;
        return true;
    }
    if (c_.state == State::Rcdata || (c_.state == State::RawText && c_.elem != Element::Script)) return true;
    size_t len = 1;
    uint32_t cp = static_cast<unsigned char>(ch);
    if (cp >= 0x80) {
        // Multi-byte characters are fed whole by text(); a lone byte here is not UTF-8.
        cp = 0xFFFD;
    }
    return innerChar(cp, p, p + len);
}

// The end tag of the raw text, RCDATA, script or style element, opened by
// the "<" at `lt`, has read its name and `ch` after it.
bool Scanner::closeContent(size_t lt, char ch) {
    // Script and style content must be at rest before the end tag.
    if (!innerAtRest(lt)) return false;
    em_.release(kOuter);
    c_.endMatch = 0;
    c_.elem = Element::Other;
    c_.afterName = false;
    c_.state = ch == '>' ? State::Text : State::Tag;
    c_.endTag = ch != '>';
    resetInner();
    return true;
}

// Feeds the bytes of an abandoned end-tag match, [from, upTo) ("<", "/" and
// ASCII letters), to the content's own lexer.
bool Scanner::replayEndTag(size_t from, size_t upTo) {
    if (c_.state == State::RawText && c_.elem != Element::Script) return true;
    for (size_t i = from; i < upTo; ++i) {
        if (!innerChar(static_cast<unsigned char>(lower(em_.at(i))), i, i + 1)) return false;
    }
    return true;
}

bool Scanner::innerChar(uint32_t cp, size_t b, size_t e) {
    switch (c_.state) {
    case State::Script:
        return jsChar(cp, b, e);
    case State::Style:
        return cssChar(cp, b, e);
    case State::RawText:
        // A data-block script: "<!--" must not reach the output.
        if (cp == '<') {
            c_.bang = 1;
        } else if ((c_.bang == 1 && cp == '!') || (c_.bang >= 2 && c_.bang < 4 && cp == '-')) {
            if (++c_.bang == 4) return refuse(Refusal::ScriptEscape);
        } else {
            c_.bang = 0;
        }
        return true;
    case State::AttrValue:
        switch (c_.attr) {
        case AttrKind::Js:
            return jsChar(cp, b, e);
        case AttrKind::Css:
            return cssChar(cp, b, e);
        case AttrKind::Url:
            return urlChar(cp);
        case AttrKind::Srcset:
            return srcsetChar(cp);
        case AttrKind::ScriptType:
        case AttrKind::ScriptLanguage:
            if (c_.tokLen == 0 && !c_.tokOverflow && (cp == ' ' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r')) {
                return true;
            }
            if (cp >= 0x80) {
                c_.tokOverflow = true;
            } else {
                c_.pushTok(lower(static_cast<char>(cp)));
            }
            return true;
        default:
            return true;
        }
    default:
        return true;
    }
}

// ---- Values ----

bool Scanner::value(Escaping& esc) {
    begin({});
    esc = Escaping{};
    switch (c_.state) {
    case State::Text:
        if (c_.textLt) em_.releaseOuterAsLt();
        c_.textLt = 0;
        esc.inner = Escaping::Inner::Text;
        esc.outer = Escaping::Outer::Html;
        break;
    case State::Rcdata:
    case State::RawText:
        if (c_.endMatch == 1 && c_.state == State::Rcdata) {
            em_.releaseOuterAsLt();
            c_.endMatch = 0;
        }
        if (c_.endMatch > 0) return refuse(Refusal::AmbiguousValue);
        if (c_.bang > 0) return refuse(Refusal::ScriptEscape);
        esc.inner = Escaping::Inner::Text;
        esc.outer = Escaping::Outer::Html;
        break;
    case State::Script:
    case State::Style: {
        if (c_.endMatch > 1) return refuse(Refusal::AmbiguousValue);
        if (c_.endMatch == 1) {
            size_t lt = em_.held(kOuter);
            em_.release(kOuter);
            c_.endMatch = 0;
            if (!innerChar('<', lt, lt + 1)) return false;
        }
        if (!(c_.state == State::Script ? jsValue(esc) : cssValue(esc))) return false;
        break;
    }
    case State::HtmlComment:
        esc.inner = Escaping::Inner::Drop;
        break;
    case State::BeforeValue:
        startValue(Delim::Unquoted);
        esc.markerIfEmpty = true;
        [[fallthrough]];
    case State::AttrValue: {
        if (c_.ref != RefState::None) return refuse(Refusal::AmbiguousValue);
        bool ok = true;
        switch (c_.attr) {
        case AttrKind::None:
        case AttrKind::Plain:
            esc.inner = Escaping::Inner::Text;
            break;
        case AttrKind::Js:
            ok = jsValue(esc);
            break;
        case AttrKind::Css:
            ok = cssValue(esc);
            break;
        case AttrKind::Url:
            ok = urlValue(esc);
            break;
        case AttrKind::Srcset:
            ok = srcsetValue(esc);
            break;
        default:
            return refuse(Refusal::ValueInMarkup);
        }
        if (!ok) return false;
        esc.outer = c_.delim == Delim::Unquoted ? Escaping::Outer::HtmlUnquoted : Escaping::Outer::Html;
        if (esc.inner == Escaping::Inner::Drop) esc.markerIfEmpty = false;
        break;
    }
    default:
        return refuse(Refusal::ValueInMarkup);
    }
    if (em_.finish() != kNone) return refuse(Refusal::AmbiguousValue);
    return true;
}

} // namespace tmpl
