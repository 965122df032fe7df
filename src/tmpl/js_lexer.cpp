// The JavaScript layer of the literal-text transitions (ECMAScript lexical
// grammar, with the HTML-like comments of Annex B.1.1): enough of a lexer to
// know whether the next byte is code, inside a string, template or regular
// expression, or inside a comment, and whether a "/" starts a regular
// expression or divides. Where that cannot be told, a later "/" is refused.
#include <initializer_list>
#include <string_view>

#include "tmpl/scanner.h"

namespace tmpl {
namespace {

// Follows JavaScript one character at a time, keeping all its state in c_ so that it can stop at
// any character, and drops comments from the output through em_. jsChar() first settles a token
// left open in jsPend, then reads the character by jsMode; code goes to jsExpr(), which tracks in
// c_.slash what a later "/" would mean. jsValue() picks the escaping for a value inserted at the
// current point, and jsAtRest() checks that nothing is left open where the script text ends. A
// false result means the text was refused.
bool isLineTerminator(uint32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool isJsSpace(uint32_t c) {
    return c == '\t' || c == 0x0B || c == '\f' || c == ' ' || c == 0xA0 || c == 0xFEFF || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// Names are recognised loosely: a character from 0x80 up counts unless it is a space, a line end
// or kOpaque. The backslash is here for Unicode escapes in names, and "#" for private names, which
// it may only start.
bool isIdentStart(uint32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' || c == '\\' || c == '#') return true;
    return c >= 0x80 && c != kOpaque && !isJsSpace(c) && !isLineTerminator(c);
}

bool isIdentPart(uint32_t c) { return (isIdentStart(c) && c != '#') || isDigit(c); }

bool isOneOf(std::string_view w, std::initializer_list<std::string_view> set) {
    for (std::string_view s : set) {
        if (s == w) return true;
    }
    return false;
}

} // namespace

bool Scanner::jsChar(uint32_t c, size_t b, size_t e) {
    if (c_.jsPend != JsPend::None) {
        bool consumed = false;
        // Settling the pending token may change jsMode, and an unconsumed `c` is then read in the
        // new mode. In `/[/]/` the first "[" turns the held "/" into a regexp and then opens its
        // character class.
        if (!jsPending(c, b, e, consumed)) return false;
        if (consumed) return true;
    }
    switch (c_.jsMode) {
    case JsMode::Expr:
        return jsExpr(c, b, e);
    case JsMode::DqString:
    case JsMode::SqString:
        if (!jsBang(c)) return false;
        if (c == '\\') {
            c_.jsPend = JsPend::Backslash;
        } else if (c == (c_.jsMode == JsMode::DqString ? '"' : '\'')) {
            c_.jsMode = JsMode::Expr;
            c_.slash = Slash::Div;
            c_.bang = 0;
        } else if (c == '\n' || c == '\r') {
            return refuse(Refusal::UnclosedInner);
        }
        return true;
    case JsMode::Template:
        if (!jsBang(c)) return false;
        if (c == '\\') {
            c_.jsPend = JsPend::Backslash;
        } else if (c == '`') {
            c_.jsMode = JsMode::Expr;
            c_.slash = Slash::Div;
            c_.bang = 0;
        } else if (c == '$') {
            // Whether this opens a substitution depends on the next character. In `$${` the second
            // "$" is not consumed by the first and comes back here, so the brace still counts.
            c_.jsPend = JsPend::Dollar;
        }
        return true;
    case JsMode::Regexp:
        if (!jsBang(c)) return false;
        if (c == '\\') {
            c_.jsPend = JsPend::Backslash;
        } else if (isLineTerminator(c)) {
            return refuse(Refusal::UnclosedInner);
        } else if (c_.regexClass) {
            // Inside a class "/" does not end the regexp and "[" is an ordinary character.
            if (c == ']') c_.regexClass = false;
        } else if (c == '[') {
            c_.regexClass = true;
        } else if (c == '/') {
            // The flags that may follow read as an identifier: DivMayFollow.
            c_.jsMode = JsMode::Expr;
            c_.slash = Slash::Div;
            c_.bang = 0;
        }
        return true;
    case JsMode::LineComment:
        if (isLineTerminator(c)) {
            // The skip stops before the line end, which stays in the output and still separates
            // statements. c_.slash is left alone, as a comment does not change what may follow.
            em_.endSkip(b);
            c_.jsMode = JsMode::Expr;
            c_.lineStart = true;
        }
        return true;
    case JsMode::BlockComment:
        if (c == '*') {
            c_.jsPend = JsPend::Star;
        } else if (isLineTerminator(c)) {
            c_.sawLineEnd = true;
        }
        return true;
    }
    return true;
}

// "<!--" must not reach a script element's output: the tokenizer's
// script-data-escaped states would move where the element ends.
bool Scanner::jsBang(uint32_t c) {
    if (c_.state != State::Script) return true;
    // c_.bang counts how much of "<!--" has matched: "<" gives 1, "!" 2, the dashes 3 and 4, and 4
    // is refused. A "<" restarts at 1 rather than 0, so "<<!--" is caught too.
    if (c == '<') {
        c_.bang = 1;
    } else if ((c_.bang == 1 && c == '!') || ((c_.bang == 2 || c_.bang == 3) && c == '-')) {
        if (++c_.bang == 4) return refuse(Refusal::ScriptEscape);
    } else {
        c_.bang = 0;
    }
    return true;
}

// Resolves a token cut short by the previous character. `consumed` tells
// whether `c` was part of it.
bool Scanner::jsPending(uint32_t c, size_t, size_t e, bool& consumed) {
    const JsPend p = c_.jsPend;
    // Cleared before the switch, since a case may set a new pending state that must survive.
    c_.jsPend = JsPend::None;
    switch (p) {
    case JsPend::Slash:
        return jsPendingSlash(c, consumed);
    case JsPend::Lt:
    case JsPend::LtBang:
    case JsPend::LtBangDash:
    case JsPend::Dash:
    case JsPend::DashDash:
        return jsPendingHtmlComment(p, c, consumed);
    case JsPend::Backslash:
        // CR LF after a backslash is one line continuation, so the LF that may come next must be
        // taken with it.
        if (c == '\r') c_.jsPend = JsPend::BackslashCr;
        if (c_.jsMode == JsMode::Regexp && isLineTerminator(c)) return refuse(Refusal::UnclosedInner);
        consumed = true;
        return true;
    case JsPend::BackslashCr:
        consumed = c == '\n';
        return true;
    case JsPend::Dollar:
        if (c == '{') {
            if (c_.templateDepth >= kTemplateDepthMax) return refuse(Refusal::Unsupported);
            // Counts the braces open inside this substitution, so that its own "}" can be told
            // from that of a nested block or object.
            c_.templateBraces[c_.templateDepth++] = 0;
            c_.jsMode = JsMode::Expr;
            c_.slash = Slash::Regexp;
            c_.bang = 0;
            consumed = true;
        }
        return true;
    case JsPend::Star:
        if (c == '/') {
            em_.endSkip(e);
            em_.put(e, c_.sawLineEnd ? "\n" : " ");
            c_.jsMode = JsMode::Expr;
            if (c_.sawLineEnd) c_.lineStart = true;
            c_.sawLineEnd = false;
            consumed = true;
        }
        return true;
    case JsPend::None:
        return true;
    }
    return true;
}

// A held "/": `c` makes it a comment, a regexp or a division.
bool Scanner::jsPendingSlash(uint32_t c, bool& consumed) {
    if (c == '/' || c == '*') {
        // A dropped block comment leaves whitespace behind, which would end an unquoted attribute
        // value.
        if (inUnquotedValue()) return refuse(Refusal::Unsupported);
        em_.beginSkip(em_.held(kInner));
        c_.jsMode = c == '/' ? JsMode::LineComment : JsMode::BlockComment;
        c_.sawLineEnd = false;
        consumed = true;
        return true;
    }
    em_.release(kInner);
    // Checked only after comments are ruled out, so a comment is accepted even where a regexp and
    // a division cannot be told apart.
    if (c_.slash == Slash::Unknown) return refuse(Refusal::AmbiguousSlash);
    if (c_.slash == Slash::Regexp) {
        c_.jsMode = JsMode::Regexp;
        c_.regexClass = false;
        c_.bang = 0;
        c_.lineStart = c_.afterDot = c_.controlWord = false;
        c_.prevSign = 0;
    } else {
        jsHeldPunctuator();
    }
    return true;
}

// A held "<", "<!", "<!-", "-" or "--" (`p`): `c` goes on towards an
// HTML-like comment ("<!--", or "-->" at line start), or shows the held
// bytes to be punctuators.
bool Scanner::jsPendingHtmlComment(JsPend p, uint32_t c, bool& consumed) {
    // Each step needs its exact next character: "<" goes through LtBang and LtBangDash, and a
    // second "-" then starts the comment. "-" is held only at line start, so "-->" elsewhere is
    // read as operators.
    JsPend next = JsPend::None;
    if (p == JsPend::Lt && c == '!') next = JsPend::LtBang;
    if (p == JsPend::LtBang && c == '-') next = JsPend::LtBangDash;
    if (p == JsPend::Dash && c == '-') next = JsPend::DashDash;
    if (next != JsPend::None) {
        c_.jsPend = next;
        consumed = true;
        return true;
    }
    if ((p == JsPend::LtBangDash && c == '-') || (p == JsPend::DashDash && c == '>')) {
        if (inUnquotedValue()) return refuse(Refusal::Unsupported);
        em_.beginSkip(em_.held(kInner));
        c_.jsMode = JsMode::LineComment;
        consumed = true;
        return true;
    }
    jsHeldPunctuator();
    if (p == JsPend::LtBangDash || p == JsPend::Dash) c_.prevSign = '-';
    if (p == JsPend::DashDash) c_.slash = Slash::Unknown; // after "--"
    return true;
}

// The held bytes were punctuators: a regexp may follow them.
void Scanner::jsHeldPunctuator() {
    em_.release(kInner);
    c_.slash = Slash::Regexp;
    c_.afterDot = c_.controlWord = c_.lineStart = false;
    c_.prevSign = 0;
}

void Scanner::jsEndToken() {
    if (c_.jsToken == JsToken::Number) {
        c_.slash = Slash::Div;
    } else if (c_.jsToken == JsToken::Ident) {
        std::string_view w(c_.tok, c_.tokLen);
        // A keyword after a dot is a plain property name, so the "/" in `a.return / 2` divides. A
        // name with a non-ASCII character has tokOverflow set and is not compared at all.
        if (c_.afterDot || c_.tokOverflow) {
            c_.slash = Slash::Div; // a property name, or no keyword
        } else if (isOneOf(w, {"this", "super", "null", "true", "false"})) {
            c_.slash = Slash::Div;
        } else if (isOneOf(w, {"of", "yield", "await"})) {
            c_.slash = Slash::Unknown; // keywords in some places, names in others
        } else if (isOneOf(w, {"break",    "case", "catch",  "class", "const",      "continue", "debugger", "default",
                               "delete",   "do",   "else",   "enum",  "export",     "extends",  "finally",  "for",
                               "function", "if",   "import", "in",    "instanceof", "new",      "return",   "switch",
                               "throw",    "try",  "typeof", "var",   "void",       "while",    "with"})) {
            c_.slash = Slash::Regexp;
            // Tells the next "(" that it belongs to a control statement. Later names do not clear
            // the flag, so it outlasts the `await` in `for await (`.
            c_.controlWord = isOneOf(w, {"if", "while", "for", "with"});
        } else {
            c_.slash = Slash::Div;
        }
        c_.clearTok();
    }
    c_.jsToken = JsToken::None;
    c_.afterDot = false;
    c_.prevSign = 0;
    c_.lineStart = false;
}

bool Scanner::jsExpr(uint32_t c, size_t b, size_t) {
    if (c_.jsToken == JsToken::Ident) {
        if (isIdentPart(c)) {
            if (c < 0x80) {
                c_.pushTok(static_cast<char>(c));
            } else {
                c_.tokOverflow = true;
            }
            return true;
        }
        jsEndToken();
    } else if (c_.jsToken == JsToken::Number) {
        // `1e+5` ends at the sign and is read as number, "+", number, which leaves c_.slash at Div
        // just the same.
        if (isIdentPart(c) || c == '.') return true;
        jsEndToken();
    }
    if (isLineTerminator(c)) {
        // c_.slash survives line ends and spaces, so a division may go on over the next line.
        // prevSign does not: `+ +` is two signs, not "++".
        c_.lineStart = true;
        c_.prevSign = 0;
        return true;
    }
    if (isJsSpace(c)) {
        c_.prevSign = 0;
        return true;
    }
    if (c == kOpaque) return refuse(Refusal::Unsupported);
    // These bytes are held back because the next character decides whether they start a comment,
    // which is dropped, or belong to the code.
    if (c == '/' || c == '<' || (c == '-' && c_.lineStart)) {
        em_.hold(kInner, b);
        c_.jsPend = c == '/' ? JsPend::Slash : c == '<' ? JsPend::Lt : JsPend::Dash;
        return true;
    }
    if (c == '"' || c == '\'' || c == '`') {
        c_.jsMode = c == '"' ? JsMode::DqString : c == '\'' ? JsMode::SqString : JsMode::Template;
        c_.bang = 0;
        jsTokenEnded(false, 0);
        return true;
    }
    if (isDigit(c)) {
        c_.jsToken = JsToken::Number;
        c_.lineStart = c_.afterDot = c_.controlWord = false;
        c_.prevSign = 0;
        return true;
    }
    if (isIdentStart(c)) {
        c_.jsToken = JsToken::Ident;
        c_.clearTok();
        if (c < 0x80) {
            c_.pushTok(static_cast<char>(c));
        } else {
            c_.tokOverflow = true;
        }
        c_.lineStart = false;
        c_.prevSign = 0;
        return true; // afterDot stays until the name ends
    }
    return jsPunctuator(c);
}

// A punctuator other than "/" and "<": what may follow it.
bool Scanner::jsPunctuator(uint32_t c) {
    bool dot = false;
    char sign = 0;
    switch (c) {
    case ')': {
        bool control = false;
        if (c_.parenDepth > 0) {
            --c_.parenDepth;
            // Bit d of parenControl says whether the parenthesis opened at depth d followed a
            // control word. In `if (a) /x/` the "(" sets bit 0 and the ")" finds it, so a regexp
            // follows; in `f(a) / 2` the bit is clear and the "/" divides. With one bit per level,
            // kParenDepthMax must not exceed 64.
            control = (c_.parenControl >> c_.parenDepth) & 1;
            c_.parenControl &= ~(uint64_t{1} << c_.parenDepth);
        }
        // After "if (...)" and its kind a statement starts: a "/" opens a regexp.
        c_.slash = control ? Slash::Regexp : Slash::Div;
        break;
    }
    case '(':
        if (c_.parenDepth >= kParenDepthMax) return refuse(Refusal::Unsupported);
        if (c_.controlWord) c_.parenControl |= uint64_t{1} << c_.parenDepth;
        ++c_.parenDepth;
        c_.slash = Slash::Regexp;
        break;
    case ']':
        c_.slash = Slash::Div;
        break;
    case '}':
        if (c_.templateDepth > 0) {
            uint8_t& braces = c_.templateBraces[c_.templateDepth - 1];
            // In `${ {a: 1} }` the inner "{" raises the count to 1 and its "}" lowers it to 0, so
            // the last "}" is the one that closes the substitution.
            if (braces == 0) {
                // End of a ${ } substitution: back in the template literal.
                --c_.templateDepth;
                c_.jsMode = JsMode::Template;
                c_.afterDot = c_.controlWord = c_.lineStart = false;
                c_.prevSign = 0;
                return true;
            }
            --braces;
        }
        c_.slash = Slash::Unknown; // a block or an object literal
        break;
    case '{':
        if (c_.templateDepth > 0) {
            uint8_t& braces = c_.templateBraces[c_.templateDepth - 1];
            // One more would wrap the byte to 0, and the next "}" would seem to end the
            // substitution.
            if (braces == 0xFF) return refuse(Refusal::Unsupported);
            ++braces;
        }
        c_.slash = Slash::Regexp;
        break;
    case '+':
    case '-':
        // A matched pair passes on no sign, so `a+++b` reads as "++" and then a lone "+".
        if (c_.prevSign == static_cast<char>(c)) {
            c_.slash = Slash::Unknown; // "++" or "--": postfix or prefix
        } else {
            c_.slash = Slash::Regexp;
            sign = static_cast<char>(c);
        }
        break;
    case '.':
        c_.slash = Slash::Regexp;
        dot = true;
        break;
    default:
        c_.slash = Slash::Regexp;
        break;
    }
    jsTokenEnded(dot, sign);
    return true;
}

// A token other than a name or number has been read: `dot` if it was ".",
// `sign` its sign if it was a lone "+" or "-".
void Scanner::jsTokenEnded(bool dot, char sign) {
    c_.afterDot = dot;
    c_.controlWord = false;
    c_.prevSign = sign;
    c_.lineStart = false;
}

// Settles what is pending with no next character to help, then demands plain code outside any
// template literal. A held "/" is accepted only as a division, since a regexp would have no end.
bool Scanner::jsAtRest(size_t pos) {
    switch (c_.jsPend) {
    case JsPend::Slash:
        em_.release(kInner);
        c_.jsPend = JsPend::None;
        if (c_.slash == Slash::Regexp) return refuse(Refusal::UnclosedInner);
        if (c_.slash == Slash::Unknown) return refuse(Refusal::AmbiguousSlash);
        break;
    case JsPend::Lt:
    case JsPend::LtBang:
    case JsPend::LtBangDash:
    case JsPend::Dash:
    case JsPend::DashDash:
        em_.release(kInner);
        c_.jsPend = JsPend::None;
        break;
    case JsPend::Star:
        // The comment is still open, so the mode check below refuses it.
        c_.jsPend = JsPend::None;
        break;
    case JsPend::None:
        break;
    default:
        return refuse(Refusal::UnclosedInner);
    }
    // The end of the text closes a line comment as a line end would.
    if (c_.jsMode == JsMode::LineComment) {
        em_.endSkip(pos);
        c_.jsMode = JsMode::Expr;
    }
    if (c_.jsMode != JsMode::Expr || c_.templateDepth > 0) return refuse(Refusal::UnclosedInner);
    return true;
}

bool Scanner::jsValue(Escaping& esc) {
    JsPend p = c_.jsPend;
    c_.jsPend = JsPend::None;
    switch (p) {
    case JsPend::Slash:
        em_.release(kInner);
        if (c_.slash == Slash::Unknown) return refuse(Refusal::AmbiguousSlash);
        if (c_.slash == Slash::Regexp) {
            c_.jsMode = JsMode::Regexp;
            c_.regexClass = false;
        } else {
            c_.slash = Slash::Regexp;
        }
        break;
    case JsPend::Lt:
    case JsPend::LtBang:
    case JsPend::LtBangDash:
    case JsPend::Dash:
        em_.release(kInner);
        c_.slash = Slash::Regexp;
        break;
    case JsPend::DashDash:
        em_.release(kInner);
        c_.slash = Slash::Unknown;
        break;
    case JsPend::Backslash:
    case JsPend::BackslashCr:
    case JsPend::Dollar:
        // The value's first character would take part in the unfinished token: a backslash would
        // escape it, and after "$" a "{" would open a substitution.
        return refuse(Refusal::AmbiguousValue);
    // A pending star is forgotten: with a value between "*" and "/" the block comment goes on.
    default:
        break;
    }
    if (c_.jsToken != JsToken::None) jsEndToken();
    switch (c_.jsMode) {
    case JsMode::Expr:
        esc.inner = Escaping::Inner::JsValue;
        // The value stands as an operand, so a "/" after it divides.
        c_.slash = Slash::Div;
        c_.lineStart = c_.afterDot = c_.controlWord = false;
        c_.prevSign = 0;
        return true;
    case JsMode::DqString:
    case JsMode::SqString:
    case JsMode::Template:
    case JsMode::Regexp:
        // Part of "<!--" has already been written, and the value could complete it, as one
        // starting with "-" would after "<!-".
        if (c_.bang > 0) return refuse(Refusal::ScriptEscape);
        esc.inner = c_.jsMode == JsMode::Regexp ? Escaping::Inner::JsRegexp : Escaping::Inner::JsString;
        return true;
    default:
        // Inside a comment the value is left out along with the text around it.
        esc.inner = Escaping::Inner::Drop;
        return true;
    }
}

} // namespace tmpl
