// The literal-text transitions (HTML Living Standard, 13.2.5 Tokenization):
// the stream of a text node, the loop over the tokenizer states, and the
// states of element text and tags, where most of a page is read.
#include "tmpl/scanner.h"

#include <cstring>

#include "tmpl/text_access.h"

namespace tmpl {
namespace {

// Appends the name bytes from s[i] up to the first byte of class `end` (or
// n) to the name buffer, lower-cased; past kTokMax bytes it only notes the
// overflow. Returns where it stopped.
size_t readName(Context& c, const char* s, size_t i, size_t n, uint8_t end) {
    size_t len = c.tokLen;
    for (; i < n && !isTagByte(s[i], end); ++i) {
        if (len < kTokMax) {
            c.tok[len++] = asciiLower(s[i]);
        } else {
            c.tokOverflow = true;
        }
    }
    c.tokLen = static_cast<uint8_t>(len);
    return i;
}

// Puts the fields a tag sets back to rest, leaving element text.
void resetTagFields(Context& c) {
    c.endTag = c.afterName = c.typeSeen = c.languageSeen = false;
    c.typeKind = c.languageKind = ScriptKind::Unset;
    c.attr = AttrKind::None;
    c.delim = Delim::Double;
    c.clearTok();
    c.state = State::Text;
    c.elem = Element::Other;
}

} // namespace

// ---- The stream of a text node ----

size_t Scanner::begin(std::string_view src) {
    const size_t n = c_.pendLen;
    const size_t outer = c_.pendOuter == kNoHold ? kNone : c_.pendOuter;
    const size_t inner = c_.pendInner == kNoHold ? kNone : c_.pendInner;
    stream_ = src;
    // Bytes past pendLen are always zero, so an empty pend needs no clearing.
    if (n != 0) {
        joined_.assign(c_.pend, n);
        joined_.append(src);
        stream_ = joined_;
        std::memset(c_.pend, 0, sizeof c_.pend);
        c_.pendLen = 0;
    }
    c_.pendOuter = c_.pendInner = kNoHold;
    em_.start(out_, stream_, outputSuppressed(), outer, inner);
    return n;
}

bool Scanner::keepHeld(size_t h) {
    const size_t n = stream_.size() - h;
    if (n > kPendMax) return refuse(Refusal::Unsupported);
    std::memcpy(c_.pend, stream_.data() + h, n);
    c_.pendLen = static_cast<uint8_t>(n);
    const size_t o = em_.held(kOuter), in = em_.held(kInner);
    c_.pendOuter = o == kNone ? kNoHold : static_cast<uint8_t>(o - h);
    c_.pendInner = in == kNone ? kNoHold : static_cast<uint8_t>(in - h);
    return true;
}

bool Scanner::atEnd(const Context& c) { return c.state == State::Text && c.textLt == TextLt::None && c.pendLen == 0; }

bool Scanner::text(std::string_view src) { return scan(begin(src)); }

// The held bytes were read with the text that brought them: reading goes on after them.
bool Scanner::scan(size_t p) {
    const size_t n = stream_.size();
    while (p < n) {
        switch (c_.state) {
        case State::Text:
            p = textRun(p);
            break;
        case State::TagName:
            p = tagNameRun(p);
            break;
        case State::Tag:
            p = tagRun(p);
            break;
        case State::AttrName:
            p = attrNameRun(p);
            break;
        case State::BeforeValue:
            p = beforeValueRun(p);
            break;
        case State::AttrValue:
            p = attrValueRun(p);
            break;
        case State::HtmlComment:
            p = commentRun(p);
            break;
        case State::Doctype:
            p = doctypeRun(p);
            break;
        case State::Rcdata:
        case State::RawText:
        case State::Script:
        case State::Style:
            p = contentRun(p);
            break;
        }
        if (p == kRefused) return false;
    }
    // The output up to the first held byte is settled; the held bytes wait in the context.
    const size_t h = em_.finish();
    return h == kNone || keepHeld(h);
}

// ---- Names ----

inline void Scanner::finishTagName() {
    if (names_) names_->tag.assign(c_.tok, c_.tokLen);
    c_.elem = c_.endTag ? Element::Other : classifyElement(std::string_view(c_.tok, c_.tokLen), c_.tokOverflow);
    c_.clearTok();
}

inline void Scanner::startAttrName(char ch) {
    c_.state = State::AttrName;
    c_.attr = AttrKind::None;
    c_.clearTok();
    c_.pushTok(asciiLower(ch));
}

// Records the kind of the attribute whose name was just read and empties the name buffer.
inline void Scanner::finishAttrName() {
    if (names_) names_->attr.assign(c_.tok, c_.tokLen);
    AttrKind k = c_.endTag ? AttrKind::Plain : classifyAttribute(std::string_view(c_.tok, c_.tokLen), c_.tokOverflow, c_.elem);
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

// An attribute without a value: an empty type or language decides the script's kind.
inline void Scanner::finishValuelessAttr() {
    if (c_.attr == AttrKind::ScriptType) c_.typeKind = classifyScriptType("", false);
    if (c_.attr == AttrKind::ScriptLanguage) c_.languageKind = classifyScriptLanguage("", false);
    c_.attr = AttrKind::None;
}

// ---- The tag's end ----

// Element text follows the tag, unless it opens content of another kind.
inline bool Scanner::closeTag() {
    const Element e = c_.elem;
    const bool endTag = c_.endTag;
    ScriptKind kind = ScriptKind::Js;
    if (c_.typeKind != ScriptKind::Unset) {
        kind = c_.typeKind;
    } else if (c_.languageKind != ScriptKind::Unset) {
        kind = c_.languageKind;
    }
    resetTagFields(c_);
    return endTag || e == Element::Other || openContent(e, kind);
}

// ---- Attribute values ----

inline bool Scanner::valueByte(char ch, size_t p) {
    const bool closes = (c_.delim == Delim::Double && ch == '"') || (c_.delim == Delim::Single && ch == '\'') ||
                        (c_.delim == Delim::Unquoted && (isHtmlSpace(ch) || ch == '>'));
    if (closes) {
        if (c_.ref != RefState::None && !refFlush(p, false)) return false;
        if (!innerAtRest(p)) return false;
        endValue();
        c_.state = State::Tag;
        c_.afterName = false;
        if (c_.delim == Delim::Unquoted && ch == '>') return closeTag();
        c_.delim = Delim::Double;
        return true;
    }
    if (!decodes()) return true;
    if (ch == '&' || c_.ref != RefState::None) return refByte(ch, p);
    // attrValueRun() decodes multi-byte characters; a byte here is taken as it is.
    return innerChar(static_cast<unsigned char>(ch), p, p + 1);
}

inline void Scanner::endValue() {
    if (c_.attr == AttrKind::ScriptType || c_.attr == AttrKind::ScriptLanguage) endScriptTypeValue();
    if (decodes()) resetInner();
    c_.attr = AttrKind::None;
}

// ---- Element text ----

// Copies the text up to the next "<" and reads what follows it.
inline size_t Scanner::textRun(size_t p) {
    const size_t n = stream_.size();
    if (c_.textLt == TextLt::None) {
        // plainMarkupEnd() stops at a "<" or at n, as the search does.
        if (plainMarkupFastPath_ && em_.holdsNothing()) {
            p = plainMarkupEnd(stream_.data(), p, n);
        } else {
            p = findByte(stream_.data(), p, n, '<');
        }
        if (p == n) return p;
        em_.hold(kOuter, p);
        c_.textLt = TextLt::Lt;
        if (++p == n) return p;
    }
    textLt(stream_[p], p);
    return p + 1;
}

// Text after "<", "</", "<!", "<!-" or part of "<!doctype": `ch` at `p`
// opens a tag, a comment or a doctype, goes on towards one, or shows the
// "<" to be text.
inline void Scanner::textLt(char ch, size_t p) {
    auto openTag = [&](bool endTag) {
        em_.release(kOuter);
        c_.textLt = TextLt::None;
        c_.state = State::TagName;
        c_.endTag = endTag;
        c_.clearTok();
        c_.pushTok(asciiLower(ch));
    };
    switch (c_.textLt) {
    case TextLt::Lt:
        if (isAsciiAlpha(ch)) return openTag(false);
        if (ch == '/') {
            c_.textLt = TextLt::LtSlash;
            return;
        }
        if (ch == '!') {
            c_.textLt = TextLt::LtBang;
            return;
        }
        break;
    case TextLt::LtSlash:
        if (isAsciiAlpha(ch)) return openTag(true);
        break;
    case TextLt::LtBang:
        if (ch == '-') {
            c_.textLt = TextLt::LtBangDash;
            return;
        }
        if (ch == 'd' || ch == 'D') {
            c_.textLt = TextLt::Doctype;
            c_.doctypeMatched = 1;
            return;
        }
        break;
    case TextLt::LtBangDash:
        if (ch == '-') {
            // "<!--": the comment is dropped from its "<" on.
            const size_t h = em_.held(kOuter);
            em_.release(kOuter);
            em_.beginSkip(h);
            c_.textLt = TextLt::None;
            c_.state = State::HtmlComment;
            c_.comment = CommentState::Start;
            return;
        }
        break;
    case TextLt::Doctype: {
        static constexpr std::string_view kDoctype = "doctype";
        if (asciiLower(ch) != kDoctype[c_.doctypeMatched]) break;
        if (++c_.doctypeMatched == kDoctype.size()) {
            em_.release(kOuter);
            c_.textLt = TextLt::None;
            c_.doctypeMatched = 0;
            c_.state = State::Doctype;
        }
        return;
    }
    case TextLt::None:
        break;
    }
    // Not a tag, comment or doctype: the "<" is text.
    em_.releaseOuterAsLt();
    c_.textLt = TextLt::None;
    c_.doctypeMatched = 0;
    if (ch == '<') {
        em_.hold(kOuter, p);
        c_.textLt = TextLt::Lt;
    }
}

// ---- Tag states ----

// The tag name up to whitespace, "/" or ">".
inline size_t Scanner::tagNameRun(size_t p) {
    const char* s = stream_.data();
    p = readName(c_, s, p, stream_.size(), kTagNameEnd);
    if (p == stream_.size()) return p;
    const char ch = s[p++];
    finishTagName();
    if (ch == '>') return closeTag() ? p : kRefused;
    c_.state = State::Tag;
    c_.afterName = false;
    return p;
}

// Between attributes: whitespace, "/", the tag's ">", the "=" after an
// attribute's name, or the start of the next name.
inline size_t Scanner::tagRun(size_t p) {
    p = skipTagBytes(stream_.data(), p, stream_.size(), kTagSpace);
    if (p == stream_.size()) return p;
    const char ch = stream_[p++];
    if (ch == '=' && c_.afterName) {
        c_.afterName = false;
        c_.state = State::BeforeValue;
        return p;
    }
    if (c_.afterName) finishValuelessAttr();
    c_.afterName = false;
    if (ch == '>') return closeTag() ? p : kRefused;
    if (ch != '/') startAttrName(ch);
    return p;
}

// The attribute name up to whitespace, "/", ">" or "=".
inline size_t Scanner::attrNameRun(size_t p) {
    const char* s = stream_.data();
    p = readName(c_, s, p, stream_.size(), kAttrNameEnd);
    if (p == stream_.size()) return p;
    const char ch = s[p++];
    finishAttrName();
    if (ch == '=') {
        c_.state = State::BeforeValue;
        return p;
    }
    c_.state = State::Tag;
    c_.afterName = isHtmlSpace(ch); // "=" may still follow
    if (c_.afterName) return p;
    finishValuelessAttr();
    return ch == '>' && !closeTag() ? kRefused : p;
}

// After "=": whitespace, then the value's quote, its first byte, or the tag's ">".
inline size_t Scanner::beforeValueRun(size_t p) {
    p = skipTagBytes(stream_.data(), p, stream_.size(), kTagSpace);
    if (p == stream_.size()) return p;
    const char ch = stream_[p];
    if (ch == '"' || ch == '\'') {
        startValue(ch == '"' ? Delim::Double : Delim::Single);
        return p + 1;
    }
    if (ch == '>') {
        finishValuelessAttr();
        return closeTag() ? p + 1 : kRefused;
    }
    // The first byte of an unquoted value goes to valueByte() as it is,
    // even when it starts a multi-byte character.
    startValue(Delim::Unquoted);
    return valueByte(ch, p) ? p + 1 : kRefused;
}

// A value up to its closing quote, or one byte or character of it that a
// lexer or a character reference reads. In a quoted value no lexer reads
// only the closing quote matters; past the start of a quoted URL only
// "?", "#" (in the path) and character references do.
inline size_t Scanner::attrValueRun(size_t p) {
    const char* s = stream_.data();
    const size_t n = stream_.size();
    const bool quoted = c_.delim != Delim::Unquoted;
    const char quote = c_.delim == Delim::Single ? '\'' : '"';
    if (decodes() && c_.ref == RefState::None && static_cast<unsigned char>(s[p]) >= 0x80) {
        size_t len = 1;
        const uint32_t cp = decodeUtf8(s + p, n - p, len);
        return innerChar(cp, p, p + len) ? p + len : kRefused;
    }
    if (!decodes() && quoted) {
        p = findByte(s, p, n, quote);
    } else if (c_.attr == AttrKind::Url && c_.ref == RefState::None && quoted && c_.urlPart != UrlPart::Start &&
               c_.urlPart != UrlPart::StartAfterValue) {
        const bool path = c_.urlPart == UrlPart::Path;
        p = findAnyOf4(s, p, n, quote, '&', path ? '?' : quote, path ? '#' : quote);
    }
    if (p == n) return p;
    return valueByte(s[p], p) ? p + 1 : kRefused;
}

} // namespace tmpl
