// What a start tag opens (HTML Living Standard, 13.2.6.4: the elements
// whose content the tokenizer reads as RCDATA, raw text or script data),
// what a script's type or language attribute decides, and the inner
// lexers' fields put back to rest.
#include <cstring>

#include "tmpl/scanner.h"

namespace tmpl {

bool Scanner::openContent(Element e, ScriptKind kind) {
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

void Scanner::endScriptTypeValue() {
    std::string_view v(c_.tok, c_.tokLen);
    while (!v.empty() && isHtmlSpace(v.back()))
        v.remove_suffix(1);
    if (c_.attr == AttrKind::ScriptType) c_.typeKind = classifyScriptType(v, c_.tokOverflow);
    if (c_.attr == AttrKind::ScriptLanguage) c_.languageKind = classifyScriptLanguage(v, c_.tokOverflow);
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

} // namespace tmpl
