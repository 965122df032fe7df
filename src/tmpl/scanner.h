// File: scanner.h
//
// The context transitions on literal text, with the output they imply.
// Private to the template engine.
//
// One scanner reads every byte: Scanner::scan() is a loop over the
// tokenizer states with one step per state (scanner.cpp: element text and
// tags; content_scanner.cpp: comments, doctypes, raw text, RCDATA, script
// and style; the inner lexers in js_lexer.cpp, css_url.cpp, charref.cpp).
// Its one fast path, plainMarkupEnd(), crosses ordinary markup in element
// text; the analysis can turn it off, and must then give the same result.
//
// Output model: the bytes of a text node, after the bytes the context held
// back from earlier nodes, form one stream. Each byte is copied, dropped
// (inside a comment that is removed), replaced, or held until a later byte
// decides. Two holders may hold at once: the outer one (the HTML layer: a
// "<" in text, an end tag being matched, a character reference) and the
// inner one (the JavaScript or CSS lexer: a "/" that may open a comment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tmpl/analysis.h"
#include "tmpl/context.h"
#include "tmpl/html_chars.h"
#include "tmpl/template.h"
#include "tmpl/text_access.h"
#include "tmpl/trace.h"

namespace tmpl {

inline constexpr size_t kNone = SIZE_MAX;
// What a step of the scanner returns when the text is refused.
inline constexpr size_t kRefused = SIZE_MAX;
inline constexpr uint32_t kOpaque = 0x110000; // a named reference whose text is not known

// The two layers that may hold bytes back at once.
enum class Holder : uint8_t {
    Outer, // the HTML layer: a "<" in text, an end tag being matched, a character reference
    Inner, // the JavaScript or CSS lexer: a "/" that may open a comment, and the like
};

// The output of one stream: the bytes the context held back from earlier
// text nodes, then the new node's bytes. Positions count from the stream's
// start. Each byte is settled (copied or dropped) at most once, in order.
class Emitter {
  public:
    // `out` may be null: then nothing is written. Holds are kNone or a
    // position in `stream`.
    void start(std::string* out, std::string_view stream, bool skipping, size_t outerHold, size_t innerHold) {
        out_ = out;
        stream_ = stream;
        cursor_ = 0;
        skipping_ = skipping;
        holds_[0] = outerHold;
        holds_[1] = innerHold;
    }
    char at(size_t pos) const { return stream_[pos]; }
    size_t size() const { return stream_.size(); }

    // Holds the bytes from `pos` on for `who`, unless it holds already.
    void hold(Holder who, size_t pos) {
        if (slot(who) == kNone) slot(who) = pos;
    }
    size_t held(Holder who) const { return holds_[static_cast<size_t>(who)]; }
    void release(Holder who) { slot(who) = kNone; }
    // Writes "&lt;" for the outer holder's first byte; the rest follows as normal bytes.
    void releaseOuterAsLt();
    // Drops everything from `pos` on until endSkip; a hold at or after `pos` ends.
    void beginSkip(size_t pos);
    // Drops what lies before `pos` and copies again from there.
    void endSkip(size_t pos);
    // Writes `s` at `pos` (everything before it settled first).
    void put(size_t pos, std::string_view s);
    bool skipping() const { return skipping_; }
    bool holdsNothing() const { return holds_[0] == kNone && holds_[1] == kNone && !skipping_; }
    // Settles the bytes before the first hold; returns that hold (kNone if none).
    size_t finish() {
        size_t h = holds_[0] < holds_[1] ? holds_[0] : holds_[1];
        settle(h == kNone ? size() : h);
        return h;
    }

  private:
    size_t& slot(Holder who) { return holds_[static_cast<size_t>(who)]; }
    void settle(size_t upTo) {
        if (upTo <= cursor_) return;
        if (!skipping_ && out_) out_->append(stream_.data() + cursor_, upTo - cursor_);
        cursor_ = upTo;
    }

    std::string* out_ = nullptr;
    std::string_view stream_;
    size_t cursor_ = 0;
    bool skipping_ = false;
    size_t holds_[2] = {kNone, kNone}; // by Holder
};

// Whether values of attributes of kind `a` are decoded and read by a lexer.
inline bool decodesValue(AttrKind a) {
    constexpr unsigned kDecoded = 1u << static_cast<unsigned>(AttrKind::Js) | 1u << static_cast<unsigned>(AttrKind::Css) |
                                  1u << static_cast<unsigned>(AttrKind::Url) | 1u << static_cast<unsigned>(AttrKind::Srcset) |
                                  1u << static_cast<unsigned>(AttrKind::ScriptType) |
                                  1u << static_cast<unsigned>(AttrKind::ScriptLanguage);
    return (kDecoded >> static_cast<unsigned>(a)) & 1u;
}

class Scanner {
  public:
    static constexpr Holder kOuter = Holder::Outer;
    static constexpr Holder kInner = Holder::Inner;

    // `plainMarkupFastPath`: whether runs of ordinary markup in element text
    // are crossed by plainMarkupEnd() (the same result, faster) rather
    // than state by state.
    Scanner(Context& c, std::string* out, bool plainMarkupFastPath = true)
        : c_(c), out_(out), plainMarkupFastPath_(plainMarkupFastPath) {}

    // Feeds the literal text `src`. Returns false when the text is refused.
    bool text(std::string_view src);
    // A value comes next: writes what the held bytes become, fixes `esc`
    // and moves the context past the value. Returns false when refused.
    bool value(Escaping& esc);
    // The context may end the template here.
    static bool atEnd(const Context& c);

    Refusal refusal() const { return refusal_; }
    // Keeps the names of tags and attributes in `names` as they are read,
    // for diagnostics; null (the default) keeps nothing.
    void keepNames(PlaceNames* names) { names_ = names; }

  private:
    bool refuse(Refusal r) {
        refusal_ = r;
        return false;
    }
    // Sets up the stream: the bytes the context held back, then `src`.
    // Returns where the bytes not yet read start.
    size_t begin(std::string_view src);
    // Runs the transitions over the stream from `p`, then settles the
    // output and keeps what is still held in the context.
    bool scan(size_t p);
    // Moves the bytes from `firstHeld` on, still held when a text ends, to
    // the context's pend.
    bool keepHeld(size_t firstHeld);
    bool outputSuppressed() const;
    // Removing a comment from an unquoted attribute value could empty the
    // value or split it at the space put in its place, so such comments are
    // refused.
    bool inUnquotedValue() const { return c_.state == State::AttrValue && c_.delim == Delim::Unquoted; }

    // The states' steps. Each reads the stream from `p` (p < its size),
    // at least one byte, and returns where reading goes on, or kRefused.
    // Element text and tags (scanner.cpp)
    size_t textRun(size_t p);
    void textLt(char ch, size_t pos);
    size_t tagNameRun(size_t p);
    size_t tagRun(size_t p);
    size_t attrNameRun(size_t p);
    size_t beforeValueRun(size_t p);
    size_t attrValueRun(size_t p);
    // Comments, doctypes, raw text, RCDATA, script and style (content_scanner.cpp)
    size_t commentRun(size_t p);
    size_t doctypeRun(size_t p);
    size_t contentRun(size_t p);
    bool endTagChar(char ch, size_t pos);
    bool closeContent(size_t lt, char ch);
    bool replayEndTag(size_t from, size_t upTo);
    bool innerChar(uint32_t cp, size_t b, size_t e);

    // What names, tags and values decide (scanner.cpp)
    void finishTagName();
    void startAttrName(char ch);
    void finishAttrName();
    void finishValuelessAttr();
    bool closeTag();
    bool valueByte(char ch, size_t pos);
    void endValue();
    bool decodes() const { return decodesValue(c_.attr); }
    // Only a value read as JavaScript starts its lexer with a field away from rest.
    void startValue(Delim d) {
        c_.state = State::AttrValue;
        c_.delim = d;
        if (c_.attr == AttrKind::Js) c_.lineStart = true;
    }
    // Whether the script or style content, or the value, that ends at `pos`
    // leaves its lexer at rest; refuses when not.
    bool innerAtRest(size_t pos) {
        const bool js = c_.state == State::Script || (c_.state == State::AttrValue && c_.attr == AttrKind::Js);
        const bool css = c_.state == State::Style || (c_.state == State::AttrValue && c_.attr == AttrKind::Css);
        if (js) return jsAtRest(pos);
        if (css) return cssAtRest(pos);
        return true;
    }

    // Content, script types and lexer fields (tag_scanner.cpp)
    // The content a start tag of element `e` opens; `kind` is a script's.
    bool openContent(Element e, ScriptKind kind);
    // Classifies the value of a script's type or language attribute, just read.
    void endScriptTypeValue();
    void initInner();
    // Puts every inner-lexer field back to its resting value.
    void resetInner();

    // Character references (charref.cpp)
    bool refByte(char ch, size_t pos);
    bool refFlush(size_t end, bool terminated);

    // JavaScript (js_lexer.cpp)
    bool jsChar(uint32_t c, size_t b, size_t e);
    bool jsPending(uint32_t c, size_t b, size_t e, bool& consumed);
    bool jsPendingSlash(uint32_t c, bool& consumed);
    bool jsPendingHtmlComment(JsPend p, uint32_t c, bool& consumed);
    void jsHeldPunctuator();
    bool jsExpr(uint32_t c, size_t b, size_t e);
    bool jsPunctuator(uint32_t c);
    void jsTokenEnded(bool dot, char sign);
    void jsEndToken();
    bool jsAtRest(size_t pos);
    bool jsValue(Escaping& esc);
    bool jsBang(uint32_t c);

    // CSS, URL, srcset (css_url.cpp)
    bool cssChar(uint32_t c, size_t b, size_t e);
    bool cssPending(uint32_t c, size_t e, bool& consumed);
    bool cssModeChar(uint32_t c, size_t b);
    bool cssValueChar(uint32_t c, size_t b);
    bool cssUrlChar(uint32_t c);
    bool cssAtRest(size_t pos);
    bool cssValue(Escaping& esc);
    bool urlChar(uint32_t c);
    bool urlValue(Escaping& esc);
    bool srcsetChar(uint32_t c);
    bool srcsetValue(Escaping& esc);

    Context& c_;
    std::string* out_;
    Emitter em_;
    std::string_view stream_; // what begin() set up
    std::string joined_;      // the stream when the context held bytes back
    bool plainMarkupFastPath_;
    Refusal refusal_ = Refusal::None;
    PlaceNames* names_ = nullptr;
};

// The fast path of Scanner::text(): from s[i] (i <= n), in element text
// with nothing held, the end of the longest run of text and whole tags
// that leaves the context exactly as it found it and is written as it is:
// end tags, and start tags of elements whose content is markup whose
// attributes no lexer reads (a quoted URL without "&" included). Returns
// the index of the first "<" past the run, or n. Reads nothing outside
// s[0, n).
size_t plainMarkupEnd(const char* s, size_t i, size_t n);

// Script kind for a `type` value (already stripped of ASCII whitespace).
ScriptKind classifyScriptType(std::string_view type, bool overflow);
// Script kind for a `language` value used when `type` is absent.
ScriptKind classifyScriptLanguage(std::string_view language, bool overflow);
// Attribute kind for a lower-cased attribute name on element `e`.
AttrKind classifyAttribute(std::string_view name, bool overflow, Element e);
// Element for a lower-cased tag name.
Element classifyElement(std::string_view name, bool overflow);
// The name an end tag must repeat to close `e`'s raw or RCDATA content.
std::string_view elementName(Element e);

} // namespace tmpl
