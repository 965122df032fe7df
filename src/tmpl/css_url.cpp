// The CSS, URL and srcset layers of the literal-text transitions (CSS
// Syntax Module Level 3 tokens, with "//" line comments; RFC 3986 parts with
// the URL Standard's stripping; "parse a srcset attribute").
#include <initializer_list>
#include <string>
#include <string_view>

#include "tmpl/scanner.h"

namespace tmpl {
namespace {

// CR and LF are tested one by one, so a CRLF pair arrives as two newlines in a row. The first one
// ends the string or line comment, and the second is then read as a plain separator.
bool isCssNewline(uint32_t c) { return c == '\n' || c == '\r' || c == '\f'; }
bool isCssSpace(uint32_t c) { return c == ' ' || c == '\t' || isCssNewline(c); }
// Code points from 0x80 up count too, so an "é" directly before "url(" makes it the name of some
// other function.
bool isCssIdent(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c >= 0x80;
}
// Narrows to char, so `c` must be ASCII. urlChar keeps to this by sending anything from 0x80 up to
// tokOverflow instead.
char lower(uint32_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool isOneOf(std::string_view w, std::initializer_list<std::string_view> set) {
    for (std::string_view s : set) {
        if (s == w) return true;
    }
    return false;
}

} // namespace

// ---- CSS ----

bool Scanner::cssChar(uint32_t c, size_t b, size_t e) {
    // The held character is settled before the mode sees `c`. If `c` is not used up by it, `c` is
    // then read in whatever mode is left: in "a/b" the slash is written out and "b" follows as an
    // ordinary value character.
    if (c_.cssPend != CssPend::None) {
        bool consumed = false;
        if (!cssPending(c, e, consumed)) return false;
        if (consumed) return true;
    }
    return cssModeChar(c, b);
}

// A "/", "\\" or "*" held from the character before: `c` decides what it
// was. Sets `consumed` when `c` is used up by it.
bool Scanner::cssPending(uint32_t c, size_t e, bool& consumed) {
    const CssPend p = c_.cssPend;
    c_.cssPend = CssPend::None;
    if (p == CssPend::Slash) {
        if (c == '*' || c == '/') {
            if (inUnquotedValue()) return refuse(Refusal::Unsupported);
            // The skip starts at the held slash rather than at `c`, so both characters of the
            // comment opener fall inside it.
            em_.beginSkip(em_.held(kInner));
            c_.cssMode = c == '*' ? CssMode::BlockComment : CssMode::LineComment;
            consumed = true;
            return true;
        }
        // A plain slash separates tokens, so the identifier state is reset before `c` is read.
        // This is what lets "url(" be recognised in "a/url(".
        em_.release(kInner);
        c_.identBefore = false;
        c_.valueInIdent = false;
        c_.urlProgress = 0;
    } else if (p == CssPend::Backslash) {
        // The escaped character is consumed as it is.
        if (c_.cssMode == CssMode::Value) {
            c_.identBefore = true;
            c_.urlProgress = 0;
        }
        if ((c_.cssMode == CssMode::UrlUnquoted || c_.cssMode == CssMode::UrlDq || c_.cssMode == CssMode::UrlSq) &&
            (c_.urlPart == UrlPart::Start || c_.urlPart == UrlPart::StartAfterValue)) {
            // An escape could spell the scheme.
            c_.urlPart = UrlPart::Unknown;
            // Unknown lasts until the URL closes, because urlChar leaves it alone, and urlValue
            // refuses any value that comes later in the same URL.
            c_.clearTok();
        }
        // An escaped quote, parenthesis or newline therefore never reaches the code that would
        // close the string or URL.
        consumed = true;
    } else if (p == CssPend::Star && c == '/') {
        em_.endSkip(e);
        em_.put(e, " ");
        // A slash is held only in Value mode, so that is where a comment must have begun and no
        // earlier mode needs to be remembered.
        c_.cssMode = CssMode::Value;
        c_.identBefore = false;
        c_.valueInIdent = false;
        c_.urlProgress = 0;
        consumed = true;
    }
    return true;
}

// `c` in the current CSS mode, with nothing held before it.
bool Scanner::cssModeChar(uint32_t c, size_t b) {
    switch (c_.cssMode) {
    case CssMode::Value:
        return cssValueChar(c, b);
    case CssMode::DqString:
    case CssMode::SqString:
        if (c == '\\') {
            c_.cssPend = CssPend::Backslash;
        } else if (c == (c_.cssMode == CssMode::DqString ? '"' : '\'') || isCssNewline(c)) {
            c_.cssMode = CssMode::Value; // closed, or a bad string ended by the newline
        }
        return true;
    case CssMode::UrlBefore:
        if (isCssSpace(c)) return true;
        if (c == ')') {
            c_.cssMode = CssMode::Value;
            return true;
        }
        // Every URL starts afresh here, once the spaces after "url(" are passed.
        c_.urlPart = UrlPart::Start;
        c_.clearTok();
        if (c == '"' || c == '\'') {
            c_.cssMode = c == '"' ? CssMode::UrlDq : CssMode::UrlSq;
            return true;
        }
        c_.cssMode = CssMode::UrlUnquoted;
        // Without a quote, this character is already part of the URL and must be read as such, or
        // the first letter of the scheme would be lost.
        return cssUrlChar(c);
    case CssMode::UrlUnquoted:
    case CssMode::UrlDq:
    case CssMode::UrlSq:
        return cssUrlChar(c);
    case CssMode::LineComment:
        if (!isCssNewline(c)) return true;
        // The skip ends before the newline, which stays in the output and keeps the tokens on
        // either side apart.
        em_.endSkip(b);
        c_.cssMode = CssMode::Value;
        return cssValueChar(c, b);
    case CssMode::BlockComment:
        if (c == '*') c_.cssPend = CssPend::Star;
        return true;
    }
    return true;
}

// `c` between tokens or in an identifier: strings, comments, escapes and
// "url(" (in any case, with no identifier character before it) start here.
bool Scanner::cssValueChar(uint32_t c, size_t b) {
    if (c == kOpaque) return refuse(Refusal::Unsupported);
    if (c == '"' || c == '\'') {
        c_.cssMode = c == '"' ? CssMode::DqString : CssMode::SqString;
        c_.urlProgress = 0;
        c_.identBefore = false;
        c_.valueInIdent = false;
        return true;
    }
    if (c == '/') {
        // Held back from the output until it is known whether a comment starts. cssPending,
        // cssAtRest and cssValue each settle it.
        em_.hold(kInner, b);
        c_.cssPend = CssPend::Slash;
        return true;
    }
    if (c == '\\') {
        c_.cssPend = CssPend::Backslash;
        return true;
    }
    if (c_.valueInIdent && c == '(') {
        // A function whose name holds a value could be url(.
        return refuse(Refusal::AmbiguousValue);
    }
    // Identifier characters keep the flag set, so "{{ x }}rl(" is refused as well, while a space
    // or comma ends the name and clears it.
    if (!isCssIdent(c)) c_.valueInIdent = false;
    // Counts the letters of "url" matched so far, and anything out of sequence drops it to 0. In
    // "uurl(" the first "u" gives 1, but the second has an identifier character before it and
    // gives 0, so no URL opens.
    uint8_t progress = 0;
    if ((c == 'u' || c == 'U') && !c_.identBefore) {
        progress = 1;
    } else if (c_.urlProgress == 1 && (c == 'r' || c == 'R')) {
        progress = 2;
    } else if (c_.urlProgress == 2 && (c == 'l' || c == 'L')) {
        progress = 3;
    } else if (c_.urlProgress == 3 && c == '(') {
        c_.cssMode = CssMode::UrlBefore;
        c_.urlProgress = 0;
        c_.identBefore = false;
        c_.valueInIdent = false;
        return true;
    }
    c_.urlProgress = progress;
    c_.identBefore = isCssIdent(c);
    return true;
}

// `c` inside url( ): an escape, the end of the URL, or a URL character.
bool Scanner::cssUrlChar(uint32_t c) {
    const bool quoted = c_.cssMode != CssMode::UrlUnquoted;
    if (c == '\\') {
        c_.cssPend = CssPend::Backslash;
        return true;
    }
    // A quoted URL closes at its own quote or at a newline. Its ")" is then read in Value mode as
    // an ordinary character.
    const bool closes = quoted ? (c == (c_.cssMode == CssMode::UrlDq ? '"' : '\'') || isCssNewline(c)) : c == ')';
    if (!closes) return urlChar(c);
    c_.cssMode = CssMode::Value;
    c_.urlPart = UrlPart::Start;
    c_.clearTok();
    c_.identBefore = false;
    c_.valueInIdent = false;
    c_.urlProgress = 0;
    return true;
}

// Whether the CSS can stop at `pos`. A held slash is written out and a line comment simply ends,
// but a trailing backslash or an open string, url( ) or block comment is refused.
bool Scanner::cssAtRest(size_t pos) {
    if (c_.cssPend == CssPend::Backslash) return refuse(Refusal::UnclosedInner);
    if (c_.cssPend == CssPend::Slash) em_.release(kInner);
    c_.cssPend = CssPend::None;
    if (c_.cssMode == CssMode::LineComment) {
        em_.endSkip(pos);
        c_.cssMode = CssMode::Value;
    }
    if (c_.cssMode != CssMode::Value) return refuse(Refusal::UnclosedInner);
    return true;
}

// Chooses the escaping for a value at this point and moves the state on as if the value had been
// read. A backslash just before it is refused, since it would escape the value's first character.
bool Scanner::cssValue(Escaping& esc) {
    if (c_.cssPend == CssPend::Backslash) return refuse(Refusal::AmbiguousValue);
    if (c_.cssPend == CssPend::Slash) em_.release(kInner);
    c_.cssPend = CssPend::None;
    switch (c_.cssMode) {
    case CssMode::Value:
        esc.inner = Escaping::Inner::CssValue;
        // The value may end in an identifier character, so letters after it continue the same name
        // and a "(" is refused by cssValueChar.
        c_.identBefore = true;
        c_.valueInIdent = true;
        c_.urlProgress = 0;
        return true;
    case CssMode::DqString:
    case CssMode::SqString:
        esc.inner = Escaping::Inner::CssString;
        return true;
    case CssMode::UrlBefore:
        // The value opens an unquoted url(): were it empty, a quote after it
        // would open a string instead.
        esc.markerIfEmpty = true;
        c_.cssMode = CssMode::UrlUnquoted;
        c_.urlPart = UrlPart::Start;
        c_.clearTok();
        [[fallthrough]];
    case CssMode::UrlUnquoted:
    case CssMode::UrlDq:
    case CssMode::UrlSq:
        if (!urlValue(esc)) return false;
        // UrlBefore has become UrlUnquoted by now, so a value that opens the URL is wrapped as
        // unquoted too.
        esc.urlWrap = c_.cssMode == CssMode::UrlUnquoted ? Escaping::UrlWrap::CssUnquoted : Escaping::UrlWrap::CssQuoted;
        return true;
    default:
        // Only the two comment modes are left. Their text is skipped, and the value goes with it.
        esc.inner = Escaping::Inner::Drop;
        return true;
    }
}

// ---- URL ----

bool Scanner::urlChar(uint32_t c) {
    switch (c_.urlPart) {
    case UrlPart::Start:
    case UrlPart::StartAfterValue:
        // The URL parser strips leading C0 controls and spaces and removes tab, LF and CR.
        if (c_.tokLen == 0 && !c_.tokOverflow && c <= 0x20) return true;
        // Ignored in the middle of the scheme too, so "java", a tab and "script:" are gathered as
        // "javascript".
        if (c == '\t' || c == '\n' || c == '\r') return true;
        if (c == '/') {
            c_.urlPart = UrlPart::Path;
        } else if (c == '?' || c == '#') {
            c_.urlPart = UrlPart::Query;
        } else if (c == ':') {
            // The value may be part of the scheme, so there is nothing complete to compare. In "{{
            // x }}/a:" the slash has already moved the state to Path and the colon passes.
            if (c_.urlPart == UrlPart::StartAfterValue) return refuse(Refusal::AmbiguousValue);
            std::string_view scheme(c_.tok, c_.tokLen);
            // A character from 0x80 up sets tokOverflow without being stored, so without that test
            // "javascripté:" would be taken for "javascript". ScriptScheme then holds to the end
            // of the URL, and urlValue refuses values in it.
            bool script = !c_.tokOverflow && isOneOf(scheme, {"javascript", "vbscript", "data"});
            c_.urlPart = script ? UrlPart::ScriptScheme : UrlPart::Path;
        } else {
            if (c < 0x80) {
                c_.pushTok(lower(c));
            } else {
                c_.tokOverflow = true;
            }
            return true;
        }
        c_.clearTok();
        return true;
    case UrlPart::Path:
        if (c == '?' || c == '#') c_.urlPart = UrlPart::Query;
        return true;
    default:
        return true;
    }
}

bool Scanner::urlValue(Escaping& esc) {
    esc.inner = Escaping::Inner::Url;
    switch (c_.urlPart) {
    case UrlPart::Start:
    case UrlPart::StartAfterValue:
        esc.urlPart = Escaping::UrlPart::Start;
        // Remembers that the scheme is no longer known from the literal text alone, so that
        // urlChar can refuse a colon that follows.
        c_.urlPart = UrlPart::StartAfterValue;
        c_.clearTok();
        return true;
    case UrlPart::Path:
        esc.urlPart = Escaping::UrlPart::Path;
        return true;
    case UrlPart::Query:
        esc.urlPart = Escaping::UrlPart::Query;
        return true;
    default:
        return refuse(Refusal::AmbiguousValue);
    }
}

// ---- srcset ----

bool Scanner::srcsetChar(uint32_t c) {
    // In "a.png 1x, b.png 2x" the first space moves from the URL to the descriptor, the comma to
    // the next candidate's start, where the space is skipped, and "b" opens a new URL.
    switch (c_.srcset) {
    case SrcsetPart::CandidateStart:
        if (isHtmlSpace(c) || c == ',') return true;
        c_.srcset = SrcsetPart::CandidateUrl;
        c_.urlPart = UrlPart::Start;
        c_.clearTok();
        return urlChar(c);
    case SrcsetPart::CandidateUrl:
        if (isHtmlSpace(c) || c == ',') {
            c_.srcset = c == ',' ? SrcsetPart::CandidateStart : SrcsetPart::Descriptor;
            c_.urlPart = UrlPart::Start;
            c_.clearTok();
            return true;
        }
        return urlChar(c);
    case SrcsetPart::Descriptor:
        if (c == ',') c_.srcset = SrcsetPart::CandidateStart;
        return true;
    }
    return true;
}

bool Scanner::srcsetValue(Escaping& esc) {
    switch (c_.srcset) {
    case SrcsetPart::CandidateStart:
        esc.inner = Escaping::Inner::Srcset;
        c_.srcset = SrcsetPart::CandidateUrl;
        // As in urlValue, a colon right after this value would be refused.
        c_.urlPart = UrlPart::StartAfterValue;
        c_.clearTok();
        return true;
    case SrcsetPart::CandidateUrl:
        if (!urlValue(esc)) return false;
        esc.urlWrap = Escaping::UrlWrap::Srcset;
        return true;
    case SrcsetPart::Descriptor:
        esc.inner = Escaping::Inner::SrcsetDescriptor;
        return true;
    }
    return true;
}

} // namespace tmpl
