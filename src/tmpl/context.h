// File: context.h
//
// The escaping analysis's view of where the browser's parsers stand after
// some literal text: the HTML tokenizer state, the element or attribute
// being read, and inside script, style and some attribute values the state
// of the JavaScript, CSS, URL or srcset lexer. A Context is a plain value:
// two contexts compare equal exactly when every later byte would be treated
// alike, so fields that no longer matter are always reset to zero.
//
// `pend` holds the bytes of a token cut off by the end of a text node (a
// "<", "</scr", "/", a partial character reference...): they have been seen
// by the state machines but not yet written, because what follows decides
// how they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tmpl {

enum class State : uint8_t {
    Text,
    Rcdata,  // title, textarea
    RawText, // xmp, iframe, noembed, noframes, noscript, data-block scripts
    Script,  // JavaScript or JSON script content
    Style,   // CSS content
    TagName,
    Tag, // between attributes
    AttrName,
    BeforeValue, // after "="
    AttrValue,
    HtmlComment,
    Doctype,
};

enum class Element : uint8_t { Other, Script, Style, Title, Textarea, Xmp, Iframe, Noembed, Noframes, Noscript, Plaintext };

enum class AttrKind : uint8_t { None, Plain, Url, Srcset, Js, Css, Refused, ScriptType, ScriptLanguage };

enum class Delim : uint8_t { Double, Single, Unquoted };

enum class ScriptKind : uint8_t { Unset, Js, Json, Data };

enum class JsMode : uint8_t { Expr, DqString, SqString, Template, Regexp, LineComment, BlockComment };
enum class Slash : uint8_t { Regexp, Div, Unknown };
enum class JsPend : uint8_t { None, Slash, Lt, LtBang, LtBangDash, Dash, DashDash, Backslash, BackslashCr, Dollar, Star };
enum class JsToken : uint8_t { None, Ident, Number };

enum class CssMode : uint8_t { Value, DqString, SqString, UrlBefore, UrlUnquoted, UrlDq, UrlSq, LineComment, BlockComment };
enum class CssPend : uint8_t { None, Slash, Backslash, Star };

enum class UrlPart : uint8_t { Start, StartAfterValue, Path, Query, ScriptScheme, Unknown };
enum class SrcsetPart : uint8_t { CandidateStart, CandidateUrl, Descriptor };

// A "<" in element text and what has followed it so far: it may still
// open a start or end tag, a comment or a doctype.
enum class TextLt : uint8_t {
    None,
    Lt,         // "<"
    LtSlash,    // "</"
    LtBang,     // "<!"
    LtBangDash, // "<!-"
    Doctype,    // "<!" and the first `doctypeMatched` letters of "doctype"
};

// An end tag being matched in raw text, RCDATA, script or style content:
// only "</" and the element's own name closes it.
enum class EndTagMatch : uint8_t {
    None,
    Lt,      // "<"
    LtSlash, // "</" and the first `endNameMatched` letters of the name
};

// Where an HTML comment stands (the tokenizer's comment states).
enum class CommentState : uint8_t { None, Start, StartDash, Body, EndDash, End, EndBang };

// Character reference being read inside an attribute value.
enum class RefState : uint8_t { None, Amp, Named, Hash, HexStart, Dec, Hex };

inline constexpr int kTokMax = 40;
inline constexpr int kPendMax = 32;
inline constexpr int kRefMax = 32;
inline constexpr int kTemplateDepthMax = 8;
inline constexpr int kParenDepthMax = 64;
inline constexpr uint8_t kNoHold = 0xFF;

// The wide fields come first so that the struct has no padding: equality
// is then a comparison of its bytes (asserted below).
struct Context {
    uint64_t parenControl = 0; // JavaScript: bit i: paren i was opened after a control word
    uint32_t refValue = 0;     // character reference being read: its value so far

    State state = State::Text;
    Element elem = Element::Other;
    bool endTag = false;
    bool afterName = false; // Tag: an attribute name was just read
    bool typeSeen = false;  // script start tag: first `type` read
    bool languageSeen = false;
    ScriptKind typeKind = ScriptKind::Unset;
    ScriptKind languageKind = ScriptKind::Unset;
    AttrKind attr = AttrKind::None;
    Delim delim = Delim::Double;

    TextLt textLt = TextLt::None;          // Text only
    uint8_t doctypeMatched = 0;            // TextLt::Doctype: letters of "doctype" read, 1 to 6
    EndTagMatch endMatch = EndTagMatch::None; // Rcdata, RawText, Script, Style only
    uint8_t endNameMatched = 0;            // EndTagMatch::LtSlash: letters of the element's name read
    CommentState comment = CommentState::None; // HtmlComment only
    uint8_t bang = 0; // bytes of "<!--" read where it must not reach the output, 0 to 3

    // JavaScript
    JsMode jsMode = JsMode::Expr;
    Slash slash = Slash::Regexp;
    JsPend jsPend = JsPend::None;
    JsToken jsToken = JsToken::None;
    bool lineStart = false;
    bool sawLineEnd = false;  // block comment held a line terminator
    bool afterDot = false;    // the last token was "."
    bool controlWord = false; // the last token was if/while/for/with
    bool regexClass = false;
    char prevSign = 0; // the last token was a lone "+" or "-"
    uint8_t templateDepth = 0;
    uint8_t templateBraces[kTemplateDepthMax] = {};
    uint8_t parenDepth = 0;

    // CSS
    CssMode cssMode = CssMode::Value;
    CssPend cssPend = CssPend::None;
    uint8_t urlProgress = 0; // letters of "url" read
    bool identBefore = false;
    bool valueInIdent = false; // the identifier being read holds a value: it may spell "url"

    // URL and srcset
    UrlPart urlPart = UrlPart::Start;
    SrcsetPart srcset = SrcsetPart::CandidateStart;

    // Character reference in an attribute value
    RefState ref = RefState::None;
    uint8_t refLen = 0;
    char refBuf[kRefMax] = {};

    // Name or scheme being read: tag name, attribute name, script type, JS
    // identifier, URL scheme (lower-cased where the comparison ignores case).
    uint8_t tokLen = 0;
    bool tokOverflow = false;
    char tok[kTokMax] = {};

    // Bytes held back at the end of a text node, and where each holder's
    // hold starts in them (kNoHold when it holds nothing).
    uint8_t pendLen = 0;
    uint8_t pendOuter = kNoHold;
    uint8_t pendInner = kNoHold;
    char pend[kPendMax] = {};

    uint8_t tailPad_[2] = {}; // always zero: fills what would be padding

    // Compares every byte, word by word: the struct is a whole number of
    // 8-byte words with no padding (asserted below).
    bool operator==(const Context& o) const {
        const unsigned char* a = reinterpret_cast<const unsigned char*>(this);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&o);
        uint64_t diff = 0;
        for (size_t i = 0; i < sizeof(Context); i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            diff |= x ^ y;
        }
        return diff == 0;
    }

    // Bytes of `tok` past tokLen are always zero, so an empty name needs no clearing.
    void clearTok() {
        if (tokLen != 0) std::memset(tok, 0, sizeof tok);
        tokLen = 0;
        tokOverflow = false;
    }
    void pushTok(char c) {
        if (tokLen < kTokMax) {
            tok[tokLen++] = c;
        } else {
            tokOverflow = true;
        }
    }
};

static_assert(std::has_unique_object_representations_v<Context>, "Context equality compares its bytes: no padding allowed");
static_assert(sizeof(Context) % 8 == 0, "Context equality compares whole 8-byte words");

} // namespace tmpl
