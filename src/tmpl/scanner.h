// File: scanner.h
//
// The context transitions on literal text, with the output they imply.
// Private to the template engine.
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
#include "tmpl/template.h"
#include "tmpl/utf8.h"

namespace tmpl {

inline constexpr size_t kNone = SIZE_MAX;
inline constexpr uint32_t kOpaque = 0x110000; // a named reference whose text is not known


class Emitter {
  public:
    // `out` may be null: then nothing is written.
    void start(std::string* out, std::string_view carried, std::string_view src, bool skipping, size_t outerHold,
               size_t innerHold) {
        out_ = out;
        carried_ = carried;
        src_ = src;
        cursor_ = 0;
        skipping_ = skipping;
        holds_[0] = outerHold;
        holds_[1] = innerHold;
    }
    char at(size_t pos) const { return pos < carried_.size() ? carried_[pos] : src_[pos - carried_.size()]; }
    size_t size() const { return carried_.size() + src_.size(); }

    void hold(int who, size_t pos) {
        if (holds_[who] == kNone) holds_[who] = pos;
    }
    size_t held(int who) const { return holds_[who]; }
    void release(int who) { holds_[who] = kNone; }
    // Writes "&lt;" for the outer holder's first byte; the rest follows as normal bytes.
    void releaseOuterAsLt();
    // Drops everything from `pos` on until endSkip; a hold at or after `pos` ends.
    void beginSkip(size_t pos);
    // Drops what lies before `pos` and copies again from there.
    void endSkip(size_t pos);
    // Writes `s` at `pos` (everything before it settled first).
    void put(size_t pos, std::string_view s);
    bool skipping() const { return skipping_; }
    // Settles the bytes before the first hold; returns that hold (kNone if none).
    size_t finish() {
        size_t h = holds_[0] < holds_[1] ? holds_[0] : holds_[1];
        settle(h == kNone ? size() : h);
        return h;
    }

    // finish() for a stream started with nothing carried.
    size_t finishUncarried() {
        const size_t h = holds_[0] < holds_[1] ? holds_[0] : holds_[1];
        const size_t upTo = h == kNone ? src_.size() : h;
        if (upTo > cursor_) {
            if (!skipping_ && out_) out_->append(src_.data() + cursor_, upTo - cursor_);
            cursor_ = upTo;
        }
        return h;
    }

  private:
    void settle(size_t upTo) {
        if (upTo <= cursor_) return;
        if (!skipping_ && out_) append(cursor_, upTo);
        cursor_ = upTo;
    }
    void append(size_t from, size_t to) {
        const size_t c = carried_.size();
        if (from < c) {
            const size_t e = to < c ? to : c;
            out_->append(carried_.data() + from, e - from);
            from = e;
        }
        if (from < to) out_->append(src_.data() + (from - c), to - from);
    }

    std::string* out_ = nullptr;
    std::string_view carried_;
    std::string_view src_;
    size_t cursor_ = 0;
    bool skipping_ = false;
    size_t holds_[2] = {kNone, kNone};
};

// Whether values of attributes of kind `a` are decoded and read by a lexer.
inline bool decodesValue(AttrKind a) {
    constexpr unsigned kDecoded = 1u << static_cast<unsigned>(AttrKind::Js) | 1u << static_cast<unsigned>(AttrKind::Css) |
                                  1u << static_cast<unsigned>(AttrKind::Url) | 1u << static_cast<unsigned>(AttrKind::Srcset) |
                                  1u << static_cast<unsigned>(AttrKind::ScriptType) |
                                  1u << static_cast<unsigned>(AttrKind::ScriptLanguage);
    return (kDecoded >> static_cast<unsigned>(a)) & 1u;
}

// Puts the fields a tag sets back to rest, leaving element text.
inline void resetTagFields(Context& c) {
    c.endTag = c.afterName = c.typeSeen = c.languageSeen = false;
    c.typeKind = c.languageKind = ScriptKind::Unset;
    c.attr = AttrKind::None;
    c.delim = Delim::Double;
    c.clearTok();
    c.state = State::Text;
    c.elem = Element::Other;
}

class Scanner {
  public:
    static constexpr int kOuter = 0;
    static constexpr int kInner = 1;

    Scanner(Context& c, std::string* out) : c_(c), out_(out) {}

    // Feeds the literal text `src`. Returns false when the text is refused.
    bool text(std::string_view src);
    // A value comes next: writes what the held bytes become, fixes `esc`
    // and moves the context past the value. Returns false when refused.
    bool value(Escaping& esc);
    // The context may end the template here.
    static bool atEnd(const Context& c);

    Refusal refusal() const { return refusal_; }

  private:
    bool refuse(Refusal r) {
        refusal_ = r;
        return false;
    }
    void begin(std::string_view src);
    // The transitions over the stream from `p` (src starts at `base`), then
    // the output settled; what text() does once the stream is set up.
    bool scan(std::string_view src, size_t base, size_t p);
    // text() when the context holds bytes or is in a state the markup loop does not start in.
    bool heldText(std::string_view src);
    // Moves the bytes from `firstHeld` on, still held when a text ends, to
    // the context's pend.
    bool keepHeld(size_t firstHeld);
    bool outputSuppressed() const;
    // Removing a comment from an unquoted attribute value could empty the
    // value or split it at the space put in its place, so such comments are
    // refused.
    bool inUnquotedValue() const { return c_.state == State::AttrValue && c_.delim == Delim::Unquoted; }

    // HTML layer: text, comments, raw text (scanner.cpp)
    bool textLt(char ch, size_t pos);
    bool endTagChar(char ch, size_t pos);
    bool closeContent(size_t lt, char ch);
    bool replayEndTag(size_t from, size_t upTo);
    bool innerChar(uint32_t cp, size_t b, size_t e);

    // Tags and attributes (tag_scanner.cpp)
    bool tagByte(char ch, size_t pos);
    // Element text, tag, attribute name and plain quoted value states over
    // src from `pos` (src starts at `base`, pos >= base), until the text
    // ends or another state begins: a comment, raw text, a value the lexers
    // read, a "<" that opens no tag. Moves `pos` past what it read.
    bool markupRun(std::string_view src, size_t base, size_t& pos);
    bool finishTagName();
    void startAttrName(char ch);
    bool finishAttrName();
    // Records the kind of the attribute whose name was just read and empties the name buffer.
    void setAttrKind(AttrKind k);
    bool finishValuelessAttr();
    bool closeTag();
    // What closeTag() does to the context before it looks at the element:
    // the tag's fields back at rest, in element text.
    void endTagFields() { resetTagFields(c_); }
    bool startValue(Delim d);
    bool valueByte(char ch, size_t pos);
    bool endValue();
    bool decodes() const { return decodesValue(c_.attr); }
    bool innerAtRest(size_t pos);
    void initInner();
    void resetInner();

    // Character references (charref.cpp)
    bool refByte(char ch, size_t pos);
    bool refFlush(size_t end, bool terminated);

    // JavaScript (js_lexer.cpp)
    bool jsChar(uint32_t c, size_t b, size_t e);
    bool jsPending(uint32_t c, size_t b, size_t e, bool& consumed);
    bool jsExpr(uint32_t c, size_t b, size_t e);
    void jsEndToken();
    bool jsAtRest(size_t pos);
    bool jsValue(Escaping& esc);
    bool jsBang(uint32_t c);

    // CSS, URL, srcset (css_url.cpp)
    bool cssChar(uint32_t c, size_t b, size_t e);
    bool cssAtRest(size_t pos);
    bool cssValue(Escaping& esc);
    bool urlChar(uint32_t c);
    bool urlValue(Escaping& esc);
    bool srcsetChar(uint32_t c);
    bool srcsetValue(Escaping& esc);

    Context& c_;
    std::string* out_;
    Emitter em_;
    char carried_[kPendMax]; // only the first pendLen bytes are ever read
    Refusal refusal_ = Refusal::None;
};

// Inline: it runs once per text node, and the usual case is short.
inline bool Scanner::text(std::string_view src) {
    // Nothing held from earlier text, in element text, a tag or a quoted
    // value no lexer reads: the markup loop starts at once, with what
    // begin() would set up (none of these states drops output).
    const State st = c_.state;
    const bool markup = st == State::Text || (st >= State::TagName && st <= State::BeforeValue) ||
                        (st == State::AttrValue && !decodes() && c_.delim != Delim::Unquoted);
    if (!markup || c_.pendLen != 0 || c_.pendOuter != kNoHold || c_.pendInner != kNoHold) return heldText(src);
    em_.start(out_, {}, src, false, kNone, kNone);
    size_t p = 0;
    if (!markupRun(src, 0, p)) return false;
    if (p != src.size()) return scan(src, 0, p);
    const size_t h = em_.finishUncarried();
    return h == kNone || keepHeld(h);
}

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
