// Comments, doctypes, the content of raw text, RCDATA, script and style
// elements (HTML Living Standard, 13.2.5 Tokenization), which lexer reads
// a character, and what a value does to the context.
#include "tmpl/scanner.h"

#include <cstring>

#include "tmpl/text_access.h"

namespace tmpl {
namespace {

// The bytes that end an end tag's name.
bool isHtmlSpaceSlashOrGt(char c) { return isHtmlSpace(c) || c == '/' || c == '>'; }

// Element content in which only the element's own end tag means anything.
bool isInertContent(const Context& c) {
    return c.state == State::Rcdata || (c.state == State::RawText && c.elem != Element::Script);
}

} // namespace

// ---- Output ----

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

// ---- Comments and doctypes ----

// One step of the tokenizer's comment states; the body up to the next "-" at once.
size_t Scanner::commentRun(size_t p) {
    CommentState& s = c_.comment;
    if (s == CommentState::Body) {
        p = findByte(stream_.data(), p, stream_.size(), '-');
        if (p == stream_.size()) return p;
    }
    const char ch = stream_[p];
    bool closes = false;
    switch (s) {
    case CommentState::Start:
    case CommentState::StartDash:
        if (ch == '>') {
            closes = true; // "<!-->" and "<!--->"
        } else if (ch == '-') {
            s = s == CommentState::Start ? CommentState::StartDash : CommentState::End;
        } else {
            s = CommentState::Body;
        }
        break;
    case CommentState::Body:
        s = CommentState::EndDash;
        break;
    case CommentState::EndDash:
        s = ch == '-' ? CommentState::End : CommentState::Body;
        break;
    case CommentState::End:
        if (ch == '>') {
            closes = true;
        } else if (ch == '!') {
            s = CommentState::EndBang;
        } else if (ch != '-') {
            s = CommentState::Body;
        }
        break;
    case CommentState::EndBang:
        if (ch == '-') {
            s = CommentState::EndDash;
        } else if (ch == '>') {
            closes = true;
        } else {
            s = CommentState::Body;
        }
        break;
    case CommentState::None:
        break;
    }
    ++p;
    if (closes) {
        em_.endSkip(p);
        c_.state = State::Text;
        s = CommentState::None;
    }
    return p;
}

// A doctype runs to its ">".
size_t Scanner::doctypeRun(size_t p) {
    p = findByte(stream_.data(), p, stream_.size(), '>');
    if (p == stream_.size()) return p;
    c_.state = State::Text;
    return p + 1;
}

// ---- Raw text, RCDATA, script and style content ----

// Content up to the next "<" where only an end tag matters; else one
// character for the content's lexer, or one byte of an end tag's match.
size_t Scanner::contentRun(size_t p) {
    const char ch = stream_[p];
    if (c_.endMatch != EndTagMatch::None) return endTagChar(ch, p) ? p + 1 : kRefused;
    if (ch == '<') {
        em_.hold(kOuter, p);
        c_.endMatch = EndTagMatch::Lt;
        return p + 1;
    }
    if (isInertContent(c_)) return findByte(stream_.data(), p, stream_.size(), '<');
    size_t len = 1;
    const uint32_t cp = static_cast<unsigned char>(ch) < 0x80 ? static_cast<unsigned char>(ch)
                                                              : decodeUtf8(stream_.data() + p, stream_.size() - p, len);
    return innerChar(cp, p, p + len) ? p + len : kRefused;
}

// Matching "</" + the element's own name in raw text, RCDATA, script or style.
bool Scanner::endTagChar(char ch, size_t p) {
    const std::string_view name = elementName(c_.elem);
    const size_t k = c_.endNameMatched;
    if (c_.endMatch == EndTagMatch::Lt && ch == '/') {
        c_.endMatch = EndTagMatch::LtSlash;
        return true;
    }
    if (c_.endMatch == EndTagMatch::LtSlash && k < name.size() && asciiLower(ch) == name[k]) {
        ++c_.endNameMatched;
        return true;
    }
    const size_t lt = em_.held(kOuter);
    if (c_.endMatch == EndTagMatch::LtSlash && k == name.size() && isHtmlSpaceSlashOrGt(ch)) return closeContent(lt, ch);
    // Not the end tag: the held bytes are content.
    c_.endMatch = EndTagMatch::None;
    c_.endNameMatched = 0;
    if (c_.state == State::Rcdata) {
        em_.releaseOuterAsLt();
    } else {
        em_.release(kOuter);
        if (!replayEndTag(lt, p)) return false;
    }
    if (ch == '<') {
        em_.hold(kOuter, p);
        c_.endMatch = EndTagMatch::Lt;
        return true;
    }
    if (isInertContent(c_)) return true;
    // Multi-byte characters are fed whole by contentRun(); a lone byte here is not UTF-8.
    const uint32_t cp = static_cast<unsigned char>(ch) < 0x80 ? static_cast<unsigned char>(ch) : 0xFFFD;
    return innerChar(cp, p, p + 1);
}

// The end tag of the raw text, RCDATA, script or style element, opened by
// the "<" at `lt`, has read its name and `ch` after it.
bool Scanner::closeContent(size_t lt, char ch) {
    // Script and style content must be at rest before the end tag.
    if (!innerAtRest(lt)) return false;
    em_.release(kOuter);
    c_.endMatch = EndTagMatch::None;
    c_.endNameMatched = 0;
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
        if (!innerChar(static_cast<unsigned char>(asciiLower(stream_[i])), i, i + 1)) return false;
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
            if (c_.tokLen == 0 && !c_.tokOverflow && isHtmlSpace(cp)) {
                return true;
            }
            if (cp >= 0x80) {
                c_.tokOverflow = true;
            } else {
                c_.pushTok(asciiLower(static_cast<char>(cp)));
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
        if (c_.textLt != TextLt::None) em_.releaseOuterAsLt();
        c_.textLt = TextLt::None;
        c_.doctypeMatched = 0;
        esc.inner = Escaping::Inner::Text;
        esc.outer = Escaping::Outer::Html;
        break;
    case State::Rcdata:
    case State::RawText:
        if (c_.endMatch == EndTagMatch::Lt && c_.state == State::Rcdata) {
            em_.releaseOuterAsLt();
            c_.endMatch = EndTagMatch::None;
        }
        if (c_.endMatch != EndTagMatch::None) return refuse(Refusal::AmbiguousValue);
        if (c_.bang > 0) return refuse(Refusal::ScriptEscape);
        esc.inner = Escaping::Inner::Text;
        esc.outer = Escaping::Outer::Html;
        break;
    case State::Script:
    case State::Style: {
        if (c_.endMatch == EndTagMatch::LtSlash) return refuse(Refusal::AmbiguousValue);
        if (c_.endMatch == EndTagMatch::Lt) {
            size_t lt = em_.held(kOuter);
            em_.release(kOuter);
            c_.endMatch = EndTagMatch::None;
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
